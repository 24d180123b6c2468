import {
  BellRing,
  Bluetooth,
  Cable,
  LayoutDashboard,
  Palette,
  Settings,
  type LucideIcon,
} from "lucide-react";
import { useState } from "react";
import { createBrowserRouter, RouterProvider } from "react-router";
import { AppLayout } from "./app-layout";
import { Skeleton } from "./components";

export interface NavItem {
  route: string;
  label: string;
  icon: LucideIcon;
  // Active only on the exact route (the status page would otherwise match every route).
  end: boolean;
}

export const NAV_ITEMS: readonly NavItem[] = [
  { route: "/", label: "状态", icon: LayoutDashboard, end: true },
  { route: "/devices", label: "设备", icon: Bluetooth, end: false },
  { route: "/integrations", label: "接入", icon: Cable, end: false },
  { route: "/themes", label: "主题", icon: Palette, end: false },
  { route: "/preview", label: "试听", icon: BellRing, end: false },
  { route: "/settings", label: "设置", icon: Settings, end: false },
];

// Shown in place of the layout while the first screen's module loads.
export function PageLoadingSkeleton() {
  return (
    <main className="page-shell" aria-busy="true" aria-label="正在加载页面">
      <Skeleton className="skeleton-title" />
      <Skeleton className="skeleton-card" />
    </main>
  );
}

// Screens are their own modules, loaded on the first visit of their route; each exports its
// page as `Component`.
export function createAppRouter() {
  return createBrowserRouter([
    {
      path: "/",
      Component: AppLayout,
      HydrateFallback: PageLoadingSkeleton,
      children: [
        { index: true, lazy: () => import("../screens/dashboard") },
        { path: "devices", lazy: () => import("../screens/devices") },
        { path: "integrations", lazy: () => import("../screens/integrations") },
        { path: "themes", lazy: () => import("../screens/themes/library") },
        { path: "preview", lazy: () => import("../screens/preview") },
        { path: "settings", lazy: () => import("../screens/settings") },
      ],
    },
    {
      path: "*",
      HydrateFallback: PageLoadingSkeleton,
      lazy: () => import("../screens/not-found"),
    },
  ]);
}

export function AppRouter() {
  const [router] = useState(createAppRouter);
  return <RouterProvider router={router} />;
}
