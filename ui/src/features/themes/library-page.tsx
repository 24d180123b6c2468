import { Check, Download, FileBraces, Import, Pencil, Plus, Sparkles, Trash2 } from "lucide-react";
import { useCallback, useEffect, useId, useState, type ChangeEvent, type MouseEvent } from "react";
import { DesktopApi } from "../../lib/desktop-api";
import { normalizeError } from "../../lib/errors";
import { useAppState } from "../../lib/store";
import type { ThemeMeta } from "../../lib/types";
import { mergeClassNames, runDetached } from "../../components/class-names";
import {
  ActionButton,
  Card,
  Dialog,
  EmptyState,
  InlineAlert,
  PageHeader,
  StatusTag,
  TrafficBadge,
} from "../../components";
import { ThemeEditor } from "./editor";
import { themeDisplay } from "./labels";
import { parseThemeDocument, type ThemeDocument, isPlainObject } from "../../lib/theme-document";

// The state a card's badge demonstrates, by the card's position.
const DEMO_STATES = ["WORKING", "WAITING", "ERROR"] as const;

function demoState(index: number): string {
  return DEMO_STATES[index % 3];
}

function cardVariant(index: number): number {
  return index % 6;
}

// One running activation or export: a later one of the same kind takes the marker over, and an
// earlier one ending does not clear it.
interface Marker {
  name: string;
}

interface ThemeCardProps {
  theme: ThemeMeta;
  index: number;
  active: boolean;
  applying: boolean;
  exporting: boolean;
  deleting: boolean;
  onApply: (name: string) => void;
  onExport: (name: string) => void;
  onInspect: (name: string) => void;
  onDelete: (theme: ThemeMeta) => void;
}

// Buttons on a card act for themselves; the click on the rest of the card inspects the theme.
function own(action: () => void) {
  return (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };
}

export function ThemeCard({
  theme,
  index,
  active,
  applying,
  exporting,
  deleting,
  onApply,
  onExport,
  onInspect,
  onDelete,
}: ThemeCardProps) {
  const display = themeDisplay(theme.name);
  return (
    <Card
      className={mergeClassNames(
        "theme-card",
        `theme-card--${cardVariant(index)}`,
        active && "is-active",
      )}
      onClick={() => onInspect(theme.name)}
    >
      <div className="theme-card__preview">
        <TrafficBadge state={demoState(index)} compact />
        <Sparkles aria-hidden="true" />
      </div>
      <div className="theme-card__heading">
        <div>
          <h2>{display.name}</h2>
          <p>{display.description}</p>
        </div>
        {theme.builtin ? <StatusTag>内置</StatusTag> : <StatusTag tone="warning">用户</StatusTag>}
      </div>
      <div className="theme-card__actions">
        <ActionButton
          tone={active ? "primary" : "secondary"}
          disabled={active || deleting || exporting}
          busy={applying}
          onClick={own(() => onApply(theme.name))}
        >
          {active ? (
            <>
              <Check size={16} aria-hidden="true" />
              正在使用
            </>
          ) : (
            "使用此主题"
          )}
        </ActionButton>
        {!theme.builtin && (
          <>
            <ActionButton
              aria-label={`导出主题 ${theme.name}`}
              busy={exporting}
              disabled={applying || deleting}
              onClick={own(() => onExport(theme.name))}
            >
              <Download size={16} aria-hidden="true" />
              导出
            </ActionButton>
            <ActionButton
              tone="danger"
              aria-label={`删除主题 ${theme.name}`}
              busy={deleting}
              disabled={applying || exporting}
              onClick={own(() => onDelete(theme))}
            >
              <Trash2 size={16} aria-hidden="true" />
              删除
            </ActionButton>
          </>
        )}
      </div>
    </Card>
  );
}

function ThemeDetail({ document, onCreate }: { document: ThemeDocument; onCreate: () => void }) {
  const states = Object.entries(document.states);
  return (
    <aside className="theme-detail">
      <div className="section-kicker">主题详情</div>
      <h2>{document.theme.name}</h2>
      <p>
        {Object.keys(document.scenes).length} 组灯光与声音效果 · {states.length} 个状态
      </p>
      <dl>
        {states.map(([state, config]) => {
          const scene = isPlainObject(config) ? config.scene : null;
          return (
            <div key={state}>
              <dt>{state}</dt>
              <dd>{typeof scene === "string" ? scene : ""}</dd>
            </div>
          );
        })}
      </dl>
      <ActionButton onClick={onCreate}>
        <Pencil size={16} aria-hidden="true" />
        以此主题创建
      </ActionButton>
    </aside>
  );
}

// The theme library: every theme the application knows, the active one marked; activation,
// inspection, import, export and deletion of user themes, and the editor on a copy of a theme.
export function ThemesPage() {
  const { snapshot, notify, refresh } = useAppState();
  const [themes, setThemes] = useState<ThemeMeta[]>([]);
  const [loading, setLoading] = useState(true);
  const [inspected, setInspected] = useState<ThemeDocument | null>(null);
  const [applying, setApplying] = useState<Marker | null>(null);
  const [exporting, setExporting] = useState<Marker | null>(null);
  const [deleteTarget, setDeleteTarget] = useState<ThemeMeta | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  const [importOpen, setImportOpen] = useState(false);
  const [importText, setImportText] = useState("");
  const [importError, setImportError] = useState<string | null>(null);
  const [editorOpen, setEditorOpen] = useState(false);
  const [editorSource, setEditorSource] = useState<ThemeDocument | null>(null);
  const importTextId = useId();

  const activeTheme = snapshot?.activeTheme;

  const load = useCallback(async () => {
    setLoading(true);
    try {
      setThemes(await DesktopApi.getThemes());
    } catch (error) {
      notify({ tone: "error", title: "主题加载失败", message: normalizeError(error).message });
    } finally {
      setLoading(false);
    }
  }, [notify]);

  useEffect(() => {
    // The list is written only once its command has answered.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    runDetached(load());
  }, [load]);

  const inspect = async (name: string) => {
    try {
      setInspected(parseThemeDocument(await DesktopApi.getTheme(name)));
    } catch (error) {
      notify({ tone: "error", title: "无法读取主题", message: normalizeError(error).message });
    }
  };

  const apply = async (name: string) => {
    const marker = { name };
    setApplying(marker);
    try {
      await DesktopApi.setActiveTheme(name);
      await refresh();
      notify({ tone: "success", title: "主题已切换", message: name });
    } catch (error) {
      notify({ tone: "error", title: "主题切换失败", message: normalizeError(error).message });
    } finally {
      setApplying((current) => (current === marker ? null : current));
    }
  };

  const exportTheme = async (name: string) => {
    const marker = { name };
    setExporting(marker);
    try {
      const result = await DesktopApi.exportTheme(name);
      if (result.status === "exported") {
        notify({
          tone: "success",
          title: "主题已导出",
          message: result.fileName || `${name}.halvex-theme.json`,
        });
      }
    } catch (error) {
      notify({ tone: "error", title: "主题导出失败", message: normalizeError(error).message });
    } finally {
      setExporting((current) => (current === marker ? null : current));
    }
  };

  const askDelete = (theme: ThemeMeta) => {
    setDeleteError(null);
    setDeleteTarget(theme);
  };

  const closeDelete = () => {
    if (deleting !== null) {
      return;
    }
    setDeleteTarget(null);
    setDeleteError(null);
  };

  const confirmDelete = async () => {
    if (deleteTarget === null) {
      return;
    }
    const name = deleteTarget.name;
    setDeleting(name);
    setDeleteError(null);
    try {
      await DesktopApi.deleteTheme(name);
      setInspected((current) => (current !== null && current.theme.name === name ? null : current));
      await Promise.all([load(), refresh()]);
      setDeleteTarget(null);
      notify({ tone: "success", title: "主题已删除", message: name });
    } catch (error) {
      setDeleteError(normalizeError(error).message);
    } finally {
      setDeleting(null);
    }
  };

  const chooseFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    if (file !== undefined) {
      setImportText(await file.text());
    }
  };

  const importTheme = async () => {
    setImportError(null);
    try {
      const name = await DesktopApi.importTheme(importText);
      await load();
      notify({ tone: "success", title: "主题导入成功", message: String(name) });
      setImportOpen(false);
      setImportText("");
    } catch (error) {
      setImportError(normalizeError(error).message);
    }
  };

  const openEditor = async (name: string) => {
    try {
      setEditorSource(parseThemeDocument(await DesktopApi.getTheme(name)));
      setEditorOpen(true);
    } catch (error) {
      notify({
        tone: "error",
        title: "无法打开主题编辑器",
        message: normalizeError(error).message,
      });
    }
  };

  let body;
  if (loading) {
    body = (
      <div className="theme-grid" aria-busy="true">
        <Card />
        <Card />
        <Card />
      </div>
    );
  } else if (themes.length === 0) {
    body = (
      <Card>
        <EmptyState
          icon={<FileBraces aria-hidden="true" />}
          title="还没有可用主题"
          description="导入一个 .halvex-theme.json 文件开始使用。"
        />
      </Card>
    );
  } else {
    body = (
      <div className="theme-layout">
        <div className="theme-grid">
          {themes.map((theme, index) => (
            <ThemeCard
              // A stray user file may share a built-in's name.
              key={`${theme.builtin ? "builtin" : "user"}:${theme.name}`}
              theme={theme}
              index={index}
              active={theme.name === activeTheme}
              applying={applying?.name === theme.name}
              exporting={exporting?.name === theme.name}
              deleting={deleting === theme.name}
              onApply={(name) => runDetached(apply(name))}
              onExport={(name) => runDetached(exportTheme(name))}
              onInspect={(name) => runDetached(inspect(name))}
              onDelete={askDelete}
            />
          ))}
        </div>
        {inspected !== null && (
          <ThemeDetail
            document={inspected}
            onCreate={() => runDetached(openEditor(inspected.theme.name))}
          />
        )}
      </div>
    );
  }

  return (
    <div className="page-stack">
      <PageHeader
        title="主题"
        description="浏览、试听并定制状态灯效"
        actions={
          <>
            <ActionButton onClick={() => runDetached(openEditor(activeTheme ?? "default"))}>
              <Pencil size={16} aria-hidden="true" />
              以当前主题创建
            </ActionButton>
            <ActionButton tone="primary" onClick={() => setImportOpen(true)}>
              <Import size={16} aria-hidden="true" />
              导入主题
            </ActionButton>
          </>
        }
      />
      {body}

      <Dialog
        open={deleteTarget !== null}
        title={`删除主题“${deleteTarget?.name ?? ""}”？`}
        description={
          deleteTarget !== null && deleteTarget.name === activeTheme
            ? "删除后将自动切换到默认主题，并立即更新当前灯效。"
            : "此操作会永久删除本机保存的主题文件。"
        }
        onClose={closeDelete}
        footer={
          <>
            <ActionButton disabled={deleting !== null} onClick={closeDelete}>
              取消
            </ActionButton>
            <ActionButton
              tone="danger"
              busy={deleting !== null}
              onClick={() => runDetached(confirmDelete())}
            >
              删除主题
            </ActionButton>
          </>
        }
      >
        {deleteError !== null ? (
          <InlineAlert title="主题删除失败">{deleteError}</InlineAlert>
        ) : (
          <p>内置主题不受影响；删除后无法恢复。</p>
        )}
      </Dialog>

      <Dialog
        open={importOpen}
        title="导入主题"
        description="选择主题文件，或粘贴完整 JSON 内容。"
        onClose={() => setImportOpen(false)}
        footer={
          <>
            <ActionButton onClick={() => setImportOpen(false)}>取消</ActionButton>
            <ActionButton
              tone="primary"
              disabled={importText.trim() === ""}
              onClick={() => runDetached(importTheme())}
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
              onChange={(e) => runDetached(chooseFile(e))}
            />
          </label>
          <span>或</span>
          <div className="field">
            <label htmlFor={importTextId}>主题 JSON</label>
            <textarea
              id={importTextId}
              rows={12}
              placeholder="粘贴 JSON…"
              spellCheck={false}
              value={importText}
              onChange={(e) => setImportText(e.target.value)}
            />
          </div>
          {importError !== null && <InlineAlert title="主题无法导入">{importError}</InlineAlert>}
        </div>
      </Dialog>

      <ThemeEditor
        availableThemes={themes}
        open={editorOpen}
        source={editorSource}
        onClose={() => setEditorOpen(false)}
        onSaved={load}
      />
    </div>
  );
}

export { ThemesPage as Component };
