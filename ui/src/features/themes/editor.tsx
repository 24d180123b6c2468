import { ChevronDown, Plus, Trash2, WandSparkles } from "lucide-react";
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { DesktopApi } from "../../lib/desktop-api";
import { normalizeError } from "../../lib/errors";
import { useAppState } from "../../lib/store";
import type { ThemeMeta } from "../../lib/types";
import { mergeClassNames, runDetached } from "../../components/class-names";
import { ActionButton, Dialog, InlineAlert } from "../../components";
import { SceneLightPreview } from "../../components/scene-light-preview/SceneLightPreview";
import { soundNote } from "../../components/scene-light-preview/model";
import {
  addState,
  applyBorrow,
  borrowSource,
  deleteState,
  draftKey,
  isUnchanged,
  isValidName,
  makeIndependent,
  renameDraft,
  restoreDraft,
  sharingStates,
  statesUsingScene,
} from "./document-ops";
import { STANDARD_STATES, statePresentation, themeDisplay } from "./labels";
import { SceneControls } from "./scene-controls";
import { editStateScene, setStateSetting, type LightIndex } from "./scene-ops";
import {
  parseThemeDocument,
  sceneOf,
  stateEntry,
  type ThemeDocument,
} from "../../lib/theme-document";

export interface ThemeEditorProps {
  availableThemes: ThemeMeta[];
  open: boolean;
  // The parsed document the editor was opened on; it is never changed, only copied.
  source: ThemeDocument | null;
  onClose: () => void;
  // Reloads the library's list; the editor waits for it before closing after a save.
  onSaved: () => Promise<void>;
}

// Drafts survive closing the window: one local-storage entry per source theme. Storage that
// refuses (full, or switched off) only loses that safety net.
function readStoredDraft(source: ThemeDocument): string | null {
  try {
    return window.localStorage.getItem(draftKey(source));
  } catch {
    return null;
  }
}

function writeStoredDraft(source: ThemeDocument, draft: ThemeDocument): void {
  try {
    window.localStorage.setItem(draftKey(source), JSON.stringify(draft));
  } catch {
    // Not stored; the draft stays in memory.
  }
}

function removeStoredDraft(source: ThemeDocument): void {
  try {
    window.localStorage.removeItem(draftKey(source));
  } catch {
    // Nothing stored to remove.
  }
}

interface Opening {
  open: boolean;
  source: ThemeDocument | null;
}

// The theme editor: a copy of the source theme, state by state, with a live preview, stored
// drafts, playing on the light, borrowing from other themes and saving as a user theme.
export function ThemeEditor({ availableThemes, open, source, onClose, onSaved }: ThemeEditorProps) {
  const { snapshot, notify } = useAppState();
  const [draft, setDraft] = useState<ThemeDocument | null>(null);
  const [selectedState, setSelectedState] = useState("WORKING");
  const [selectedLed, setSelectedLed] = useState<LightIndex>(0);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [newStateText, setNewStateText] = useState("");
  const [borrowOpen, setBorrowOpen] = useState(false);
  const [borrowTheme, setBorrowTheme] = useState("default");
  const [borrowState, setBorrowState] = useState("WORKING");
  const [discardShown, setDiscardShown] = useState(false);
  const nameId = useId();

  // Opening: every change of `open` or `source` while open with a source starts from the stored
  // draft (or the fresh copy) and resets the per-opening items; the selected light and the
  // borrow panel's open state are kept.
  const [opening, setOpening] = useState<Opening>({ open: false, source: null });
  if (opening.open !== open || opening.source !== source) {
    setOpening({ open, source });
    if (open && source !== null) {
      setDraft(restoreDraft(readStoredDraft(source), source));
      setSelectedState("WORKING");
      setAdvancedOpen(false);
      setNewStateText("");
      setBorrowTheme("default");
      setBorrowState("WORKING");
      setDiscardShown(false);
    }
  }

  // Every draft shown is stored, the first one right after opening.
  useEffect(() => {
    if (open && source !== null && draft !== null) {
      writeStoredDraft(source, draft);
    }
  }, [open, source, draft]);

  // The draft as last rendered, for a save that ends after further edits.
  const latestDraft = useRef(draft);
  useLayoutEffect(() => {
    latestDraft.current = draft;
  });

  const edit = (change: (draft: ThemeDocument) => ThemeDocument) =>
    setDraft((current) => (current === null ? current : change(current)));

  if (!open || draft === null) {
    return null;
  }

  const connected = snapshot?.device.connected === true;
  const config = stateEntry(draft, selectedState);
  const scene = sceneOf(draft, selectedState);
  const sharing = sharingStates(draft, selectedState);
  const selected = statePresentation(selectedState);

  const requestClose = () => {
    if (source === null || isUnchanged(draft, source)) {
      onClose();
      return;
    }
    setDiscardShown(true);
  };

  const discard = () => {
    if (source !== null) {
      removeStoredDraft(source);
    }
    onClose();
  };

  const addNewState = () => {
    const result = addState(draft, newStateText, selectedState);
    if (!result.ok) {
      notify({ tone: "error", title: "无法添加状态", message: result.message });
      return;
    }
    setDraft(result.draft);
    setSelectedState(result.state);
    setNewStateText("");
  };

  const onNewStateKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.nativeEvent.isComposing) {
      event.preventDefault();
      addNewState();
    }
  };

  const removeSelectedState = () => {
    const state = selectedState;
    edit((current) => deleteState(current, state));
    setSelectedState("WORKING");
  };

  const independent = () => {
    const state = selectedState;
    edit((current) => makeIndependent(current, state));
  };

  // The borrowed scene lands in the draft as it is when the answer arrives, in the state that
  // was selected when the button was pressed.
  const borrow = async () => {
    const theme = borrowTheme;
    const state = borrowState;
    const target = selectedState;
    try {
      const text = await DesktopApi.getTheme(theme);
      const found = borrowSource(parseThemeDocument(text), theme, state);
      edit((current) => applyBorrow(current, target, theme, state, found));
      notify({
        tone: "success",
        title: "已借用效果",
        message: `${themeDisplay(theme).name} · ${statePresentation(state).title} → ${statePresentation(target).title}`,
      });
    } catch (error) {
      notify({ tone: "error", title: "无法借用效果", message: normalizeError(error).message });
    }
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
    setSaving(true);
    try {
      const name = await DesktopApi.importTheme(JSON.stringify(saved, null, 2));
      notify({ tone: "success", title: "主题已保存", message: String(name) });
      if (source !== null && latestDraft.current === saved) {
        removeStoredDraft(source);
      }
      await onSaved();
      onClose();
    } catch (error) {
      notify({ tone: "error", title: "主题保存失败", message: normalizeError(error).message });
    } finally {
      setSaving(false);
    }
  };

  const play = async () => {
    setPlaying(true);
    try {
      await DesktopApi.previewThemeDraft(selectedState, JSON.stringify(draft));
    } catch (error) {
      notify({ tone: "error", title: "无法试听当前效果", message: normalizeError(error).message });
    } finally {
      setPlaying(false);
    }
  };

  const transition = config?.transition_ms;
  const sceneNames = Object.keys(draft.scenes);

  return (
    <>
      <Dialog
        open={!discardShown}
        size="large"
        title="主题创作器"
        description="为每个状态挑一套灯光与声音，所见即所得。"
        onClose={requestClose}
        footer={
          <>
            <ActionButton onClick={requestClose}>取消</ActionButton>
            <ActionButton tone="primary" busy={saving} onClick={() => runDetached(save())}>
              保存主题
            </ActionButton>
          </>
        }
      >
        <div className="te-topbar">
          <div className="field">
            <label htmlFor={nameId}>主题标识</label>
            <input
              id={nameId}
              type="text"
              spellCheck={false}
              autoComplete="off"
              value={draft.theme.name}
              onChange={(e) => {
                const name = e.target.value;
                setDraft((current) => (current === null ? current : renameDraft(current, name)));
              }}
            />
            <small>用于保存和导入；支持字母、数字、下划线和连字符</small>
          </div>
        </div>

        <section className="te-section">
          <div className="te-section__head">
            <h3>为哪个状态设计？</h3>
            <p>标准状态固定保留，你也可以添加自己的状态。</p>
          </div>
          <div className="te-state-chips" role="tablist" aria-label="业务状态">
            {Object.keys(draft.states).map((state) => {
              const look = statePresentation(state);
              const isSelected = state === selectedState;
              return (
                <button
                  key={state}
                  type="button"
                  role="tab"
                  aria-selected={isSelected}
                  className={mergeClassNames("te-state-chip", isSelected && "is-active")}
                  onClick={() => setSelectedState(state)}
                >
                  <span
                    className="te-state-chip__dot"
                    style={{ background: look.accent }}
                    aria-hidden="true"
                  />
                  <span className="te-state-chip__title">{look.title}</span>
                  {!look.standard && <code className="te-state-chip__code">{state}</code>}
                </button>
              );
            })}
          </div>
          <div className="te-state-actions">
            <div className="te-state-new">
              <input
                type="text"
                aria-label="新增自定义状态"
                placeholder="状态标识，例如 REVIEW（等待审核）"
                spellCheck={false}
                autoComplete="off"
                value={newStateText}
                onChange={(e) => setNewStateText(e.target.value)}
                onKeyDown={onNewStateKey}
              />
              <ActionButton disabled={newStateText.trim() === ""} onClick={addNewState}>
                <Plus size={16} aria-hidden="true" />
                添加
              </ActionButton>
            </div>
            {!selected.standard && (
              <ActionButton tone="danger" onClick={removeSelectedState}>
                <Trash2 size={16} aria-hidden="true" />
                删除这个状态
              </ActionButton>
            )}
          </div>
        </section>

        {config !== null && scene !== null ? (
          <div className="te-layout">
            <div className="te-controls">
              <BorrowPanel
                open={borrowOpen}
                onToggle={() => setBorrowOpen((current) => !current)}
                themes={availableThemes}
                theme={borrowTheme}
                state={borrowState}
                targetTitle={selected.title}
                onTheme={setBorrowTheme}
                onState={setBorrowState}
                onBorrow={() => runDetached(borrow())}
              />
              <SceneControls
                state={selectedState}
                config={config}
                scene={scene}
                selectedLed={selectedLed}
                advancedOpen={advancedOpen}
                onSelectLed={setSelectedLed}
                onToggleAdvanced={() => setAdvancedOpen((current) => !current)}
                onEditScene={(change) => {
                  const state = selectedState;
                  edit((current) => editStateScene(current, state, change));
                }}
                onSetState={(setting, value) => {
                  const state = selectedState;
                  edit((current) => setStateSetting(current, state, setting, value));
                }}
              >
                {sharing.length > 1 && (
                  <div className="te-shared">
                    <span>多个状态共用这套效果：{sharing.join("、")}</span>
                    <ActionButton onClick={independent}>让本状态独立</ActionButton>
                  </div>
                )}
                <details className="te-json">
                  <summary>查看效果库（共 {sceneNames.length} 个）</summary>
                  <dl>
                    {sceneNames.map((name) => {
                      const users = statesUsingScene(draft, name);
                      return (
                        <div key={name}>
                          <dt>{name}</dt>
                          <dd>{users.length > 0 ? users.join("、") : "尚未使用"}</dd>
                        </div>
                      );
                    })}
                  </dl>
                </details>
                <details className="te-json">
                  <summary>查看生成的主题 JSON</summary>
                  <pre>{JSON.stringify(draft, null, 2)}</pre>
                </details>
              </SceneControls>
            </div>
            <div className="te-stage">
              <div className="te-stage__head">
                <strong>当前预览</strong>
                <span>{selected.title}</span>
              </div>
              <div className="te-preview">
                <SceneLightPreview
                  scene={scene}
                  transitionMs={typeof transition === "number" ? transition : undefined}
                />
                <span className="te-preview__sound-note">{soundNote(scene)}</span>
              </div>
              {sharing.length > 1 && (
                <div className="te-shared te-shared--stage">
                  <span>{sharing.length} 个状态共用</span>
                  <ActionButton onClick={independent}>独立</ActionButton>
                </div>
              )}
              <ActionButton
                tone="primary"
                className="te-stage__listen"
                disabled={!connected}
                busy={playing}
                onClick={() => runDetached(play())}
              >
                {connected ? "在设备上试听" : "连接设备后可试听"}
              </ActionButton>
              <p className="te-stage__note">
                软件预览会模拟真实动效；连上灯牌即可体验实际灯光与声音。
              </p>
            </div>
          </div>
        ) : (
          <InlineAlert tone="info" title="这个状态还没有灯效">
            在本主题里为这个状态选择一套动效即可开始。
          </InlineAlert>
        )}
      </Dialog>

      <Dialog
        open={discardShown}
        title="放弃尚未保存的修改？"
        onClose={() => setDiscardShown(false)}
        footer={
          <>
            <ActionButton onClick={() => setDiscardShown(false)}>继续编辑</ActionButton>
            <ActionButton tone="danger" onClick={discard}>
              放弃修改
            </ActionButton>
          </>
        }
      >
        <p className="te-discard-copy">当前主题的修改尚未保存，关闭后将丢失。</p>
      </Dialog>
    </>
  );
}

interface BorrowPanelProps {
  open: boolean;
  onToggle: () => void;
  themes: ThemeMeta[];
  theme: string;
  state: string;
  targetTitle: string;
  onTheme: (theme: string) => void;
  onState: (state: string) => void;
  onBorrow: () => void;
}

// Copies one standard state's scene and settings from another theme into the selected state.
function BorrowPanel(props: BorrowPanelProps) {
  const themeId = useId();
  const stateId = useId();
  return (
    <div className="te-borrow">
      <button
        type="button"
        className="te-borrow__trigger"
        aria-expanded={props.open}
        onClick={props.onToggle}
      >
        <WandSparkles size={16} aria-hidden="true" />
        <span className="te-borrow__heading">
          <strong>借用主题效果</strong>
          <small>复制其他主题的灯光与声音到当前状态</small>
        </span>
        <ChevronDown
          size={16}
          aria-hidden="true"
          className={mergeClassNames("te-chevron", props.open && "is-open")}
        />
      </button>
      {props.open && (
        <div className="te-borrow__panel">
          <div className="te-borrow__fields">
            <div className="field">
              <label htmlFor={themeId}>来源主题</label>
              <select
                id={themeId}
                value={props.theme}
                onChange={(e) => props.onTheme(e.target.value)}
              >
                {props.themes.map((meta) => (
                  <option
                    key={`${meta.builtin ? "builtin" : "user"}:${meta.name}`}
                    value={meta.name}
                  >
                    {themeDisplay(meta.name).name}
                  </option>
                ))}
              </select>
            </div>
            <div className="field">
              <label htmlFor={stateId}>来源状态</label>
              <select
                id={stateId}
                value={props.state}
                onChange={(e) => props.onState(e.target.value)}
              >
                {STANDARD_STATES.map((state) => (
                  <option key={state} value={state}>
                    {statePresentation(state).title}
                  </option>
                ))}
              </select>
            </div>
          </div>
          <div className="te-borrow__action">
            <span>将覆盖：当前主题 · {props.targetTitle}</span>
            <ActionButton onClick={props.onBorrow}>借用此效果</ActionButton>
          </div>
        </div>
      )}
    </div>
  );
}
