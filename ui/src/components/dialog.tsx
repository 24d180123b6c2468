import { cva } from "class-variance-authority";
import { X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";

export type DialogSize = "medium" | "large";

const dialogVariants = cva("dialog", {
  variants: { size: { medium: "dialog--medium", large: "dialog--large" } },
  defaultVariants: { size: "medium" },
});

const FOCUSABLE = [
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[href]",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

export interface DialogProps {
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  onClose: () => void;
  size?: DialogSize;
}

// A modal dialog: keeps the keyboard focus inside while open and gives it back on close.
export function Dialog(props: DialogProps) {
  if (!props.open) {
    return null;
  }
  return <OpenDialog {...props} />;
}

function OpenDialog({
  title,
  description,
  children,
  footer,
  onClose,
  size = "medium",
}: DialogProps) {
  const section = useRef<HTMLElement>(null);
  const latestOnClose = useRef(onClose);
  useLayoutEffect(() => {
    latestOnClose.current = onClose;
  });

  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    // The list is taken once, when the dialog opens.
    const focusable = Array.from(section.current?.querySelectorAll<HTMLElement>(FOCUSABLE) ?? []);
    focusable[0]?.focus();

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        latestOnClose.current();
        return;
      }
      if (event.key !== "Tab" || focusable.length === 0) {
        return;
      }
      const first = focusable[0];
      const last = focusable[focusable.length - 1];
      if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      } else if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      }
    };
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      opener?.focus();
    };
  }, []);

  return createPortal(
    <div className="dialog-scrim">
      <section
        ref={section}
        role="dialog"
        aria-modal="true"
        aria-labelledby="dialog-title"
        aria-describedby={description !== undefined ? "dialog-description" : undefined}
        className={dialogVariants({ size })}
      >
        <div className="dialog__header">
          <div>
            <h2 id="dialog-title">{title}</h2>
            {description !== undefined && <p id="dialog-description">{description}</p>}
          </div>
          <button
            type="button"
            className="icon-button"
            aria-label="关闭对话框"
            onClick={() => latestOnClose.current()}
          >
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <div className="dialog__body">{children}</div>
        {footer !== undefined && <div className="dialog__footer">{footer}</div>}
      </section>
    </div>,
    document.body,
  );
}
