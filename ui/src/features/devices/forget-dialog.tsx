import { ActionButton, Dialog } from "../../components";

export interface ForgetDialogProps {
  open: boolean;
  // The device action that runs ("disconnect" or "forget"), or null.
  action: string | null;
  onClose: () => void;
  onForget: () => void;
}

// Confirms forgetting the remembered light. Its close button and Escape close it at any time.
export function ForgetDialog({ open, action, onClose, onForget }: ForgetDialogProps) {
  return (
    <Dialog
      open={open}
      title="忘记这台设备？"
      description="应用会先断开当前连接、停止自动重连，并清除已记住的设备。"
      onClose={onClose}
      footer={
        <>
          <ActionButton disabled={action !== null} onClick={onClose}>
            取消
          </ActionButton>
          <ActionButton
            tone="danger"
            busy={action === "forget"}
            disabled={action !== null}
            onClick={onForget}
          >
            确认忘记
          </ActionButton>
        </>
      }
    >
      <p>忘记后，下次启动 Halvex 不会再自动连接这台设备。</p>
    </Dialog>
  );
}
