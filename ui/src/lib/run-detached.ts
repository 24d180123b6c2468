// Starts work without waiting for it, from an event handler or an effect. A failure is the
// work's own to report (a toast, an alert, or nothing for a best-effort step), so a rejection is
// only silenced here. A router's navigation may answer with a promise or with nothing; both are
// taken.
export function runDetached(work: PromiseLike<unknown> | void): void {
  Promise.resolve(work).catch(() => {});
}
