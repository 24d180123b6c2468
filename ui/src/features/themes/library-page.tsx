import { FileBraces, Import, Pencil } from "lucide-react";
import { ActionButton, Card, EmptyState, PageHeader, runDetached } from "../../components";
import { ThemeEditor } from "./editor";
import { DeleteDialog, ImportDialog } from "./library-dialogs";
import { ThemeCard } from "./theme-card";
import { ThemeDetail } from "./theme-detail";
import { useLibrary } from "./use-library";

// The theme library: every theme the application knows, the active one marked; activation,
// inspection, import, export and deletion of user themes, and the editor on a copy of a theme.
export function ThemesPage() {
  const library = useLibrary();
  const { state, dispatch, activeTheme, marks } = library;
  const { applying, exporting, deleting, importing, opening } = marks;

  return (
    <div className="page-stack">
      <PageHeader
        title="主题"
        description="浏览、试听并定制状态灯效"
        actions={
          <>
            <ActionButton
              busy={opening.busyKey === "current"}
              onClick={() => runDetached(library.openEditor("current", activeTheme ?? "default"))}
            >
              <Pencil size={16} aria-hidden="true" />
              以当前主题创建
            </ActionButton>
            <ActionButton tone="primary" onClick={() => dispatch({ type: "import-opened" })}>
              <Import size={16} aria-hidden="true" />
              导入主题
            </ActionButton>
          </>
        }
      />
      {state.loading ? (
        <div className="theme-grid" aria-busy="true">
          <Card />
          <Card />
          <Card />
        </div>
      ) : state.themes.length === 0 ? (
        <Card>
          <EmptyState
            icon={<FileBraces aria-hidden="true" />}
            title="还没有可用主题"
            description="导入一个 .halvex-theme.json 文件开始使用。"
          />
        </Card>
      ) : (
        <div className="theme-layout">
          <div className="theme-grid">
            {state.themes.map((theme, index) => (
              <ThemeCard
                // A stray user file may share a built-in's name.
                key={`${theme.builtin ? "builtin" : "user"}:${theme.name}`}
                theme={theme}
                index={index}
                active={theme.name === activeTheme}
                applying={applying.busyKey === theme.name}
                exporting={exporting.busyKey === theme.name}
                deleting={deleting.busyKey === theme.name}
                onApply={(name) => runDetached(library.apply(name))}
                onExport={(name) => runDetached(library.exportTheme(name))}
                onInspect={(name) => runDetached(library.inspect(name))}
                onDelete={(theme) => dispatch({ type: "delete-asked", theme })}
              />
            ))}
          </div>
          {state.inspected !== null && (
            <ThemeDetail
              document={state.inspected}
              opening={opening.busyKey === "inspected"}
              onCreate={() =>
                runDetached(library.openEditor("inspected", state.inspected?.theme.name ?? ""))
              }
            />
          )}
        </div>
      )}
      <DeleteDialog
        target={state.deleteTarget}
        active={state.deleteTarget !== null && state.deleteTarget.name === activeTheme}
        error={state.deleteError}
        deleting={deleting.busy}
        onClose={() => {
          // Closing waits while the deletion runs.
          if (!deleting.busy) {
            dispatch({ type: "delete-closed" });
          }
        }}
        onDelete={() => {
          if (state.deleteTarget !== null) {
            runDetached(library.confirmDelete(state.deleteTarget));
          }
        }}
      />
      <ImportDialog
        open={state.importOpen}
        text={state.importText}
        error={state.importError}
        importing={importing.busy}
        onText={(text) => dispatch({ type: "import-typed", text })}
        onClose={() => dispatch({ type: "import-closed" })}
        onImport={() => runDetached(library.importTheme())}
      />
      <ThemeEditor
        availableThemes={state.themes}
        open={state.editorOpen}
        source={state.editorSource}
        onClose={() => dispatch({ type: "editor-closed" })}
        onSaved={library.load}
      />
    </div>
  );
}

export { ThemesPage as Component };
