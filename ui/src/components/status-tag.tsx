import { cva } from "class-variance-authority";
import type { ReactNode } from "react";
import { mergeClassNames } from "./class-names";

export type StatusTagTone = "neutral" | "success" | "warning" | "danger";

const statusTagVariants = cva("status-tag", {
  variants: {
    tone: {
      neutral: "status-tag--neutral",
      success: "status-tag--success",
      warning: "status-tag--warning",
      danger: "status-tag--danger",
    },
  },
  defaultVariants: { tone: "neutral" },
});

export interface StatusTagProps {
  tone?: StatusTagTone;
  className?: string;
  children?: ReactNode;
}

export function StatusTag({ tone = "neutral", className, children }: StatusTagProps) {
  return (
    <span className={mergeClassNames(statusTagVariants({ tone }), className)}>{children}</span>
  );
}
