import { useCallback, useEffect, useReducer } from "react";
import { runDetached } from "../../components";
import { DesktopApi } from "../../lib/desktop-api";
import { normalizeError } from "../../lib/errors";
import { useAppRecords, useNotify } from "../../lib/store";
import { parseThemeDocument } from "../../lib/theme-document";
import type { ThemeMeta } from "../../lib/types";
import { useAction } from "../../lib/use-action";
import { INITIAL_LIBRARY, libraryReducer } from "./library-state";

// The theme library's state and commands: the list (loaded once on mounting and after every
// change), inspection, activation, export, deletion, import and the editor's opening. A later
// activation (or export) takes its marker over; an earlier one ending leaves it.
export function useLibrary() {
  const { snapshot, refresh } = useAppRecords();
  const notify = useNotify();
  const [state, dispatch] = useReducer(libraryReducer, INITIAL_LIBRARY);
  const applying = useAction();
  const exporting = useAction();
  const deleting = useAction();
  const importing = useAction();
  const opening = useAction();
  const inspecting = useAction();
  const activeTheme = snapshot?.activeTheme;

  const load = useCallback(async () => {
    dispatch({ type: "load-started" });
    let themes: ThemeMeta[] | null = null;
    try {
      themes = await DesktopApi.getThemes();
    } catch (error) {
      notify({ tone: "error", title: "主题加载失败", message: normalizeError(error).message });
    }
    dispatch({ type: "load-ended", themes });
  }, [notify]);

  useEffect(() => {
    runDetached(load());
  }, [load]);

  const inspect = async (name: string) => {
    const result = await inspecting.run(
      name,
      async () => parseThemeDocument(await DesktopApi.getTheme(name)),
      { failure: "无法读取主题" },
    );
    if (result.ok) {
      dispatch({ type: "inspected", document: result.value });
    }
  };

  const apply = (name: string) =>
    applying.run(name, () => DesktopApi.setActiveTheme(name), {
      refresh: true,
      success: { tone: "success", title: "主题已切换", message: name },
      failure: "主题切换失败",
    });

  const exportTheme = (name: string) =>
    exporting.run(name, () => DesktopApi.exportTheme(name), {
      success: (result) =>
        result.status === "exported"
          ? {
              tone: "success",
              title: "主题已导出",
              message: result.fileName || `${name}.halvex-theme.json`,
            }
          : null,
      failure: "主题导出失败",
    });

  const confirmDelete = async (target: ThemeMeta) => {
    dispatch({ type: "delete-started" });
    const result = await deleting.run(
      target.name,
      async () => {
        await DesktopApi.deleteTheme(target.name);
        dispatch({ type: "deleted", name: target.name });
        await Promise.all([load(), refresh()]);
      },
      {
        success: { tone: "success", title: "主题已删除", message: target.name },
        failure: ({ message }) => dispatch({ type: "delete-failed", message }),
      },
    );
    if (result.ok) {
      dispatch({ type: "delete-closed" });
    }
  };

  const importTheme = async () => {
    dispatch({ type: "import-started" });
    const result = await importing.run(
      "import",
      async () => {
        const name = await DesktopApi.importTheme(state.importText);
        await load();
        return name;
      },
      {
        success: (name) => ({ tone: "success", title: "主题导入成功", message: String(name) }),
        failure: ({ message }) => dispatch({ type: "import-failed", message }),
      },
    );
    if (result.ok) {
      dispatch({ type: "imported" });
    }
  };

  // From the header, the active theme ("default" before the snapshot); from the detail panel,
  // the inspected one. Each button is busy only for its own opening.
  const openEditor = async (from: "current" | "inspected", name: string) => {
    const result = await opening.run(
      from,
      async () => parseThemeDocument(await DesktopApi.getTheme(name)),
      { failure: "无法打开主题编辑器" },
    );
    if (result.ok) {
      dispatch({ type: "editor-opened", source: result.value });
    }
  };

  return {
    state,
    dispatch,
    activeTheme,
    load,
    marks: { applying, exporting, deleting, importing, opening },
    inspect,
    apply,
    exportTheme,
    confirmDelete,
    importTheme,
    openEditor,
  };
}
