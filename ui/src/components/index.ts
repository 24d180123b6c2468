export { ActionButton, type ActionButtonProps, type ActionButtonTone } from "./action-button";
export { Card } from "./card";
export { DeviceSummary, type DeviceSummaryProps } from "./device-summary";
export { Dialog, type DialogProps, type DialogSize } from "./dialog";
export { EmptyState, type EmptyStateProps } from "./empty-state";
export { InlineAlert, type InlineAlertProps, type InlineAlertTone } from "./inline-alert";
export { PageHeader, type PageHeaderProps } from "./page-header";
export { Skeleton } from "./skeleton";
export { StatusTag, type StatusTagProps, type StatusTagTone } from "./status-tag";
export { TrafficBadge, type TrafficBadgeProps } from "./traffic-badge";
// Lives in lib, where the store starts its own work with it too.
export { runDetached } from "../lib/run-detached";
