import type { ThemeDocument } from "../../lib/theme-document";
import { draftKey } from "./document-ops";

// Drafts survive closing the window: one local-storage entry per source theme. Storage that
// refuses (full, or switched off) only loses that safety net.

export function readStoredDraft(source: ThemeDocument): string | null {
  try {
    return window.localStorage.getItem(draftKey(source));
  } catch {
    return null;
  }
}

export function writeStoredDraft(source: ThemeDocument, draft: ThemeDocument): void {
  try {
    window.localStorage.setItem(draftKey(source), JSON.stringify(draft));
  } catch {
    // Not stored; the draft stays in memory.
  }
}

export function removeStoredDraft(source: ThemeDocument): void {
  try {
    window.localStorage.removeItem(draftKey(source));
  } catch {
    // Nothing stored to remove.
  }
}
