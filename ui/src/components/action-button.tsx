import { cva } from "class-variance-authority";
import { LoaderCircle } from "lucide-react";
import type { ButtonHTMLAttributes } from "react";
import { mergeClassNames } from "./class-names";

export type ActionButtonTone = "primary" | "secondary" | "ghost" | "danger";

const actionButtonVariants = cva("action-button", {
  variants: {
    tone: {
      primary: "action-button--primary",
      secondary: "action-button--secondary",
      ghost: "action-button--ghost",
      danger: "action-button--danger",
    },
  },
  defaultVariants: { tone: "secondary" },
});

export interface ActionButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  tone?: ActionButtonTone;
  busy?: boolean;
}

// A command's button: disabled and showing a spinner while its command runs.
export function ActionButton({
  tone = "secondary",
  busy = false,
  className,
  disabled,
  children,
  ...rest
}: ActionButtonProps) {
  return (
    <button
      {...rest}
      type="button"
      className={mergeClassNames(actionButtonVariants({ tone }), className)}
      disabled={disabled || busy}
    >
      {busy && <LoaderCircle size={16} className="spin" aria-hidden="true" />}
      {children}
    </button>
  );
}
