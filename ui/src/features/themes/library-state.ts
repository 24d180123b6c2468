import type { ThemeDocument } from "../../lib/theme-document";
import type { ThemeMeta } from "../../lib/types";

// The theme library's page state as a state machine: the list and its loads, the inspected
// document, the delete and import dialogs, and the editor's opening. The commands that move it
// run in the page; which of them is busy is the page's busy marks' to say.

export interface LibraryState {
  themes: ThemeMeta[];
  // A list load runs (the page starts with one).
  loading: boolean;
  inspected: ThemeDocument | null;
  // The entry whose deletion is being confirmed: the delete dialog is open while it is set.
  deleteTarget: ThemeMeta | null;
  deleteError: string | null;
  importOpen: boolean;
  importText: string;
  importError: string | null;
  editorOpen: boolean;
  // The document the editor was opened on; it stays after the editor closes.
  editorSource: ThemeDocument | null;
}

export const INITIAL_LIBRARY: LibraryState = {
  themes: [],
  loading: true,
  inspected: null,
  deleteTarget: null,
  deleteError: null,
  importOpen: false,
  importText: "",
  importError: null,
  editorOpen: false,
  editorSource: null,
};

export type LibraryEvent =
  | { type: "load-started" }
  // A failed load keeps the previous list.
  | { type: "load-ended"; themes: ThemeMeta[] | null }
  | { type: "inspected"; document: ThemeDocument }
  | { type: "delete-asked"; theme: ThemeMeta }
  | { type: "delete-started" }
  | { type: "delete-failed"; message: string }
  // The theme is gone: its document leaves the detail panel.
  | { type: "deleted"; name: string }
  | { type: "delete-closed" }
  | { type: "import-opened" }
  // Closing keeps the text and the error for the next opening.
  | { type: "import-closed" }
  | { type: "import-typed"; text: string }
  | { type: "import-started" }
  | { type: "import-failed"; message: string }
  | { type: "imported" }
  | { type: "editor-opened"; source: ThemeDocument }
  | { type: "editor-closed" };

export function libraryReducer(state: LibraryState, event: LibraryEvent): LibraryState {
  switch (event.type) {
    case "load-started":
      return { ...state, loading: true };
    case "load-ended":
      return { ...state, loading: false, themes: event.themes ?? state.themes };
    case "inspected":
      return { ...state, inspected: event.document };
    case "delete-asked":
      return { ...state, deleteTarget: event.theme, deleteError: null };
    case "delete-started":
      return { ...state, deleteError: null };
    case "delete-failed":
      return { ...state, deleteError: event.message };
    case "deleted":
      return state.inspected !== null && state.inspected.theme.name === event.name
        ? { ...state, inspected: null }
        : state;
    case "delete-closed":
      return { ...state, deleteTarget: null, deleteError: null };
    case "import-opened":
      return { ...state, importOpen: true };
    case "import-closed":
      return { ...state, importOpen: false };
    case "import-typed":
      return { ...state, importText: event.text };
    case "import-started":
      return { ...state, importError: null };
    case "import-failed":
      return { ...state, importError: event.message };
    case "imported":
      return { ...state, importOpen: false, importText: "" };
    case "editor-opened":
      return { ...state, editorOpen: true, editorSource: event.source };
    case "editor-closed":
      return { ...state, editorOpen: false };
  }
}
