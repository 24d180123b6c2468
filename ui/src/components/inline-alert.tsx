import { cva } from "class-variance-authority";
import { CircleAlert, CircleCheck } from "lucide-react";
import type { ReactNode } from "react";

export type InlineAlertTone = "danger" | "success" | "info";

const inlineAlertVariants = cva("inline-alert", {
  variants: {
    tone: {
      danger: "inline-alert--danger",
      success: "inline-alert--success",
      info: "inline-alert--info",
    },
  },
  defaultVariants: { tone: "danger" },
});

export interface InlineAlertProps {
  tone?: InlineAlertTone;
  title: ReactNode;
  children?: ReactNode;
  // The children hold blocks (a list, a disclosure), which a paragraph may not: they go in a
  // block that reads like the paragraph.
  blocks?: boolean;
}

export function InlineAlert({
  tone = "danger",
  title,
  children,
  blocks = false,
}: InlineAlertProps) {
  const Icon = tone === "success" ? CircleCheck : CircleAlert;
  const Body = blocks ? "div" : "p";
  return (
    <div className={inlineAlertVariants({ tone })} role={tone === "danger" ? "alert" : "status"}>
      <Icon size={18} aria-hidden="true" />
      <div>
        <strong>{title}</strong>
        {children !== undefined && children !== null && (
          <Body className={blocks ? "inline-alert__body" : undefined}>{children}</Body>
        )}
      </div>
    </div>
  );
}
