import type { ThemeDocument } from "../../lib/theme-document";
import {
  applyBorrow,
  deleteState,
  makeIndependent,
  renameDraft,
  restoreDraft,
  type BorrowSource,
} from "./document-ops";
import { editStateScene, setStateSetting, type Scene, type StateSetting } from "./scene-ops";

// One opening of the theme editor as a state machine: the draft and what the user has chosen
// around it. An opening starts from the stored draft (or the fresh copy of the source); the
// selected light and whether the borrow panel is open outlive it and are the editor's own.

export interface EditorState {
  draft: ThemeDocument;
  selectedState: string;
  advancedOpen: boolean;
  newStateText: string;
  borrowTheme: string;
  borrowState: string;
  discardShown: boolean;
}

export function openEditor(source: ThemeDocument, storedDraft: string | null): EditorState {
  return {
    draft: restoreDraft(storedDraft, source),
    selectedState: "WORKING",
    advancedOpen: false,
    newStateText: "",
    borrowTheme: "default",
    borrowState: "WORKING",
    discardShown: false,
  };
}

export type EditorEvent =
  | { type: "renamed"; name: string }
  | { type: "state-selected"; state: string }
  | { type: "new-state-typed"; text: string }
  // A state added by addState, with its draft: selected, the input emptied.
  | { type: "state-added"; draft: ThemeDocument; state: string }
  | { type: "state-deleted" }
  | { type: "made-independent" }
  | { type: "scene-edited"; change: (scene: Scene) => Scene }
  | { type: "setting-changed"; setting: StateSetting; value: number }
  | { type: "advanced-toggled" }
  | { type: "borrow-theme-chosen"; theme: string }
  | { type: "borrow-state-chosen"; state: string }
  // A borrowed scene lands in the draft as it is when the answer arrives, in the state that was
  // selected when the button was pressed.
  | { type: "borrowed"; target: string; theme: string; state: string; source: BorrowSource }
  | { type: "discard-asked" }
  | { type: "discard-cancelled" };

export function editorReducer(state: EditorState, event: EditorEvent): EditorState {
  const { draft, selectedState } = state;
  switch (event.type) {
    case "renamed":
      return { ...state, draft: renameDraft(draft, event.name) };
    case "state-selected":
      return { ...state, selectedState: event.state };
    case "new-state-typed":
      return { ...state, newStateText: event.text };
    case "state-added":
      return { ...state, draft: event.draft, selectedState: event.state, newStateText: "" };
    case "state-deleted":
      return { ...state, draft: deleteState(draft, selectedState), selectedState: "WORKING" };
    case "made-independent":
      return { ...state, draft: makeIndependent(draft, selectedState) };
    case "scene-edited":
      return { ...state, draft: editStateScene(draft, selectedState, event.change) };
    case "setting-changed":
      return {
        ...state,
        draft: setStateSetting(draft, selectedState, event.setting, event.value),
      };
    case "advanced-toggled":
      return { ...state, advancedOpen: !state.advancedOpen };
    case "borrow-theme-chosen":
      return { ...state, borrowTheme: event.theme };
    case "borrow-state-chosen":
      return { ...state, borrowState: event.state };
    case "borrowed":
      return {
        ...state,
        draft: applyBorrow(draft, event.target, event.theme, event.state, event.source),
      };
    case "discard-asked":
      return { ...state, discardShown: true };
    case "discard-cancelled":
      return { ...state, discardShown: false };
  }
}
