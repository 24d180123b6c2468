import { useCallback, useMemo, useState } from "react";
import { normalizeError, type NormalizedError } from "./errors";
import { useAppRecords, useNotify } from "./store";
import type { ToastInput } from "./store-reducer";

// What a run does once its command has ended.
export interface ActionOutcome<T> {
  // Reload the store's snapshot and configuration after success, before the success toast.
  refresh?: boolean;
  // The success toast, or the toast for the command's result (null for none).
  success?: ToastInput | ((result: T) => ToastInput | null);
  // The title of an error toast that carries the error's message, or what to do with the error
  // instead (an alert in a dialog, an error text on a card; the mark stays until it has ended).
  failure?: string | ((error: NormalizedError) => void | Promise<void>);
}

export type ActionResult<T> = { ok: true; value: T } | { ok: false; error: NormalizedError };

export interface Action {
  // The key of the run that holds the busy mark (a theme's name, a card, a setting), or null.
  busyKey: string | null;
  busy: boolean;
  // Marks the key busy, runs the command and reports its outcome. Never rejects: a failure is
  // reported as the outcome says and returned.
  run<T>(
    key: string,
    command: () => Promise<T>,
    outcome?: ActionOutcome<T>,
  ): Promise<ActionResult<T>>;
}

// When a run ends while a later run has taken the busy mark over: "own" leaves the mark to the
// later run, "any" clears it all the same (the first run to end frees the controls).
export type MarkRelease = "own" | "any";

interface Mark {
  key: string;
}

// One busy mark shared by the buttons that run commands of one kind: a button is busy while the
// mark holds its key, and a busy button is disabled, so a second press sends nothing. Runs the
// command, reloads the store when asked, and shows the toast of the outcome.
export function useAction(release: MarkRelease = "own", initialKey: string | null = null): Action {
  const { refresh } = useAppRecords();
  const notify = useNotify();
  const [mark, setMark] = useState<Mark | null>(() =>
    initialKey === null ? null : { key: initialKey },
  );

  const run = useCallback(
    async <T>(
      key: string,
      command: () => Promise<T>,
      outcome: ActionOutcome<T> = {},
    ): Promise<ActionResult<T>> => {
      const own: Mark = { key };
      setMark(own);
      try {
        const value = await command();
        if (outcome.refresh === true) {
          await refresh();
        }
        const toast =
          typeof outcome.success === "function" ? outcome.success(value) : outcome.success;
        if (toast !== undefined && toast !== null) {
          notify(toast);
        }
        return { ok: true, value };
      } catch (failure) {
        const error = normalizeError(failure);
        if (typeof outcome.failure === "string") {
          notify({ tone: "error", title: outcome.failure, message: error.message });
        } else {
          await outcome.failure?.(error);
        }
        return { ok: false, error };
      } finally {
        setMark((current) => (release === "any" || current === own ? null : current));
      }
    },
    [notify, refresh, release],
  );

  return useMemo(() => ({ busyKey: mark?.key ?? null, busy: mark !== null, run }), [mark, run]);
}
