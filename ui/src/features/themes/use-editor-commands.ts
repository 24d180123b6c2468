import { useEffect, useLayoutEffect, useRef, type Dispatch } from "react";
import { DesktopApi } from "../../lib/desktop-api";
import { useNotify } from "../../lib/store";
import { parseThemeDocument, type ThemeDocument } from "../../lib/theme-document";
import { useAction } from "../../lib/use-action";
import { addState, borrowSource, isUnchanged, isValidName } from "./document-ops";
import { removeStoredDraft, writeStoredDraft } from "./draft-storage";
import type { EditorEvent, EditorState } from "./editor-state";
import { statePresentation, themeDisplay } from "./labels";

export interface EditorCommandsOptions {
  source: ThemeDocument;
  state: EditorState;
  dispatch: Dispatch<EditorEvent>;
  onClose: () => void;
  onSaved: () => Promise<void>;
}

// What one opening of the editor does beyond editing its draft: storing the draft, adding a
// state, borrowing from another theme, saving, playing on the light, and closing (with the
// discard confirmation when the draft differs from the fresh copy).
export function useEditorCommands({
  source,
  state,
  dispatch,
  onClose,
  onSaved,
}: EditorCommandsOptions) {
  const notify = useNotify();
  const saving = useAction();
  const playing = useAction();
  const borrowing = useAction();
  const { draft, selectedState } = state;

  // Every draft shown is stored, the first one right after opening.
  useEffect(() => writeStoredDraft(source, draft), [source, draft]);

  // The draft as last rendered, for a save that ends after further edits.
  const latestDraft = useRef(draft);
  useLayoutEffect(() => {
    latestDraft.current = draft;
  });

  const requestClose = () =>
    isUnchanged(draft, source) ? onClose() : dispatch({ type: "discard-asked" });

  const addNewState = () => {
    const result = addState(draft, state.newStateText, selectedState);
    if (result.ok) {
      dispatch({ type: "state-added", draft: result.draft, state: result.state });
    } else {
      notify({ tone: "error", title: "无法添加状态", message: result.message });
    }
  };

  const borrow = () => {
    const { borrowTheme: theme, borrowState: from } = state;
    const target = selectedState;
    return borrowing.run(
      "borrow",
      async () => borrowSource(parseThemeDocument(await DesktopApi.getTheme(theme)), theme, from),
      {
        success: (found) => {
          dispatch({ type: "borrowed", target, theme, state: from, source: found });
          const titles = `${statePresentation(from).title} → ${statePresentation(target).title}`;
          return {
            tone: "success",
            title: "已借用效果",
            message: `${themeDisplay(theme).name} · ${titles}`,
          };
        },
        failure: "无法借用效果",
      },
    );
  };

  // Saves the draft as it is now. Edits made while the save runs are not in the saved file: they
  // stay as the stored draft, so the next opening on this source brings them back.
  const save = async () => {
    const saved = draft;
    if (!isValidName(saved.theme.name)) {
      notify({
        tone: "error",
        title: "主题名格式不正确",
        message: "仅支持字母、数字、下划线和连字符",
      });
      return;
    }
    await saving.run(
      "save",
      async () => {
        const name = await DesktopApi.importTheme(JSON.stringify(saved, null, 2));
        notify({ tone: "success", title: "主题已保存", message: String(name) });
        if (latestDraft.current === saved) {
          removeStoredDraft(source);
        }
        await onSaved();
        onClose();
      },
      { failure: "主题保存失败" },
    );
  };

  const play = () =>
    playing.run("play", () => DesktopApi.previewThemeDraft(selectedState, JSON.stringify(draft)), {
      failure: "无法试听当前效果",
    });

  const discard = () => {
    removeStoredDraft(source);
    onClose();
  };

  return {
    requestClose,
    addNewState,
    borrow,
    save,
    play,
    discard,
    saving: saving.busy,
    playing: playing.busy,
    borrowing: borrowing.busy,
  };
}
