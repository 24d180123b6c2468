import { useId, useReducer, useState } from "react";
import { ActionButton, Dialog, InlineAlert, runDetached } from "../../components";
import { useAppRecords } from "../../lib/store";
import { sceneOf, stateEntry, type ThemeDocument } from "../../lib/theme-document";
import type { ThemeMeta } from "../../lib/types";
import { BorrowPanel } from "./borrow-panel";
import { sharingStates } from "./document-ops";
import { readStoredDraft } from "./draft-storage";
import { useEditorCommands } from "./use-editor-commands";
import { editorReducer, openEditor } from "./editor-state";
import { EditorStage } from "./editor-stage";
import { EffectLibrary } from "./effect-library";
import { statePresentation } from "./labels";
import { SceneControls } from "./scene-controls";
import type { LightIndex } from "./scene-ops";
import { StatesSection } from "./states-section";

export interface ThemeEditorProps {
  availableThemes: ThemeMeta[];
  open: boolean;
  // The parsed document the editor was opened on; it is never changed, only copied.
  source: ThemeDocument | null;
  onClose: () => void;
  // Reloads the library's list; the editor waits for it before closing after a save.
  onSaved: () => Promise<void>;
}

// Each source document gets its own opening: a new source (the library parses one per opening)
// starts the editor afresh, as does opening it again after it was closed.
const openings = new WeakMap<ThemeDocument, number>();
let lastOpening = 0;
function openingOf(source: ThemeDocument): number {
  let opening = openings.get(source);
  if (opening === undefined) {
    lastOpening += 1;
    opening = lastOpening;
    openings.set(source, opening);
  }
  return opening;
}

// The theme editor: a copy of the source theme, state by state, with a live preview, stored
// drafts, playing on the light, borrowing from other themes and saving as a user theme. The
// selected light and the borrow panel's open state are kept from one opening to the next.
export function ThemeEditor({ open, source, ...rest }: ThemeEditorProps) {
  const [selectedLed, setSelectedLed] = useState<LightIndex>(0);
  const [borrowOpen, setBorrowOpen] = useState(false);
  if (!open || source === null) {
    return null;
  }
  return (
    <EditorOpening
      key={openingOf(source)}
      source={source}
      {...rest}
      selectedLed={selectedLed}
      onSelectLed={setSelectedLed}
      borrowOpen={borrowOpen}
      onToggleBorrow={() => setBorrowOpen((current) => !current)}
    />
  );
}

interface EditorOpeningProps extends Omit<ThemeEditorProps, "open" | "source"> {
  source: ThemeDocument;
  selectedLed: LightIndex;
  onSelectLed: (index: LightIndex) => void;
  borrowOpen: boolean;
  onToggleBorrow: () => void;
}

function EditorOpening({ source, availableThemes, onClose, onSaved, ...kept }: EditorOpeningProps) {
  const { snapshot } = useAppRecords();
  const [state, dispatch] = useReducer(editorReducer, source, (document) =>
    openEditor(document, readStoredDraft(document)),
  );
  const nameId = useId();
  const commands = useEditorCommands({ source, state, dispatch, onClose, onSaved });
  const { draft, selectedState } = state;
  const connected = snapshot?.device.connected === true;
  const config = stateEntry(draft, selectedState);
  const scene = sceneOf(draft, selectedState);
  const sharing = sharingStates(draft, selectedState);
  const selected = statePresentation(selectedState);
  const independent = () => dispatch({ type: "made-independent" });

  return (
    <>
      <Dialog
        open={!state.discardShown}
        size="large"
        title="主题创作器"
        description="为每个状态挑一套灯光与声音，所见即所得。"
        onClose={commands.requestClose}
        footer={
          <>
            <ActionButton onClick={commands.requestClose}>取消</ActionButton>
            <ActionButton
              tone="primary"
              busy={commands.saving}
              onClick={() => runDetached(commands.save())}
            >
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
              onChange={(e) => dispatch({ type: "renamed", name: e.target.value })}
            />
            <small>用于保存和导入；支持字母、数字、下划线和连字符</small>
          </div>
        </div>
        <StatesSection
          states={Object.keys(draft.states)}
          selectedState={selectedState}
          newStateText={state.newStateText}
          onSelect={(selected) => dispatch({ type: "state-selected", state: selected })}
          onType={(text) => dispatch({ type: "new-state-typed", text })}
          onAdd={commands.addNewState}
          onDelete={() => dispatch({ type: "state-deleted" })}
        />
        {config !== null && scene !== null ? (
          <div className="te-layout">
            <div className="te-controls">
              <BorrowPanel
                open={kept.borrowOpen}
                onToggle={kept.onToggleBorrow}
                themes={availableThemes}
                theme={state.borrowTheme}
                state={state.borrowState}
                targetTitle={selected.title}
                onTheme={(theme) => dispatch({ type: "borrow-theme-chosen", theme })}
                onState={(from) => dispatch({ type: "borrow-state-chosen", state: from })}
                borrowing={commands.borrowing}
                onBorrow={() => runDetached(commands.borrow())}
              />
              <SceneControls
                state={selectedState}
                config={config}
                scene={scene}
                selectedLed={kept.selectedLed}
                advancedOpen={state.advancedOpen}
                onSelectLed={kept.onSelectLed}
                onToggleAdvanced={() => dispatch({ type: "advanced-toggled" })}
                onEditScene={(change) => dispatch({ type: "scene-edited", change })}
                onSetState={(setting, value) =>
                  dispatch({ type: "setting-changed", setting, value })
                }
              >
                <EffectLibrary draft={draft} sharing={sharing} onIndependent={independent} />
              </SceneControls>
            </div>
            <EditorStage
              title={selected.title}
              scene={scene}
              config={config}
              sharing={sharing}
              connected={connected}
              playing={commands.playing}
              onIndependent={independent}
              onPlay={() => runDetached(commands.play())}
            />
          </div>
        ) : (
          <InlineAlert tone="info" title="这个状态还没有灯效">
            在本主题里为这个状态选择一套动效即可开始。
          </InlineAlert>
        )}
      </Dialog>
      <Dialog
        open={state.discardShown}
        title="放弃尚未保存的修改？"
        onClose={() => dispatch({ type: "discard-cancelled" })}
        footer={
          <>
            <ActionButton onClick={() => dispatch({ type: "discard-cancelled" })}>
              继续编辑
            </ActionButton>
            <ActionButton tone="danger" onClick={commands.discard}>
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
