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
}

export function InlineAlert({ tone = "danger", title, children }: InlineAlertProps) {
  const Icon = tone === "success" ? CircleCheck : CircleAlert;
  return (
    <div className={inlineAlertVariants({ tone })} role={tone === "danger" ? "alert" : "status"}>
      <Icon size={18} aria-hidden="true" />
      <div>
        <strong>{title}</strong>
        {children !== undefined && children !== null && <p>{children}</p>}
      </div>
    </div>
  );
}
