import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

// Joins class names (strings, conditional entries, lists; false values dropped) and lets the later
// of two conflicting utility classes win.
export function mergeClassNames(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}

// Starts work from an event handler without waiting for it; its failure is reported by the work
// itself (a toast or an alert), so the rejection is only silenced here.
export function runDetached(promise: Promise<unknown>): void {
  promise.catch(() => {});
}
