import { Plus } from "lucide-react";
import { useId, type ChangeEvent } from "react";
import { ActionButton, Dialog, InlineAlert } from "../../components";
import type { ThemeMeta } from "../../lib/types";

export interface DeleteDialogProps {
  target: ThemeMeta | null;
  active: boolean;
  error: string | null;
  deleting: boolean;
  onClose: () => void;
  onDelete: () => void;
}

// Confirms deleting a user theme; a failure shows in the dialog, which stays open.
export function DeleteDialog({
  target,
  active,
  error,
  deleting,
  onClose,
  onDelete,
}: DeleteDialogProps) {
  return (
    <Dialog
      open={target !== null}
      title={`删除主题“${target?.name ?? ""}”？`}
      description={
        active
          ? "删除后将自动切换到默认主题，并立即更新当前灯效。"
          : "此操作会永久删除本机保存的主题文件。"
      }
      onClose={onClose}
      footer={
        <>
          <ActionButton disabled={deleting} onClick={onClose}>
            取消
          </ActionButton>
          <ActionButton tone="danger" busy={deleting} onClick={onDelete}>
            删除主题
          </ActionButton>
        </>
      }
    >
      {error !== null ? (
        <InlineAlert title="主题删除失败">{error}</InlineAlert>
      ) : (
        <p>内置主题不受影响；删除后无法恢复。</p>
      )}
    </Dialog>
  );
}

export interface ImportDialogProps {
  open: boolean;
  text: string;
  error: string | null;
  importing: boolean;
  onText: (text: string) => void;
  onClose: () => void;
  onImport: () => void;
}

// Reads the chosen file into the text area. The input is emptied at once, so choosing the same
// file again loads it again (an input keeps its value, and an unchanged value fires no change).
function readChosenFile(event: ChangeEvent<HTMLInputElement>, onText: (text: string) => void) {
  const input = event.currentTarget;
  const file = input.files?.[0];
  input.value = "";
  if (file !== undefined) {
    file.text().then(onText, () => {});
  }
}

// A theme file or pasted JSON, imported as it stands; the host checks it.
export function ImportDialog(props: ImportDialogProps) {
  const textId = useId();
  return (
    <Dialog
      open={props.open}
      title="导入主题"
      description="选择主题文件，或粘贴完整 JSON 内容。"
      onClose={props.onClose}
      footer={
        <>
          <ActionButton onClick={props.onClose}>取消</ActionButton>
          <ActionButton
            tone="primary"
            busy={props.importing}
            disabled={props.text.trim() === ""}
            onClick={props.onImport}
          >
            导入
          </ActionButton>
        </>
      }
    >
      <div className="import-panel">
        <label className="file-picker">
          <Plus size={18} aria-hidden="true" />
          选择 .halvex-theme.json 文件
          <input
            type="file"
            accept=".json,.halvex-theme.json"
            onChange={(event) => readChosenFile(event, props.onText)}
          />
        </label>
        <span>或</span>
        <div className="field">
          <label htmlFor={textId}>主题 JSON</label>
          <textarea
            id={textId}
            rows={12}
            placeholder="粘贴 JSON…"
            spellCheck={false}
            value={props.text}
            onChange={(event) => props.onText(event.target.value)}
          />
        </div>
        {props.error !== null && <InlineAlert title="主题无法导入">{props.error}</InlineAlert>}
      </div>
    </Dialog>
  );
}
