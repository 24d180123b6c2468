import { toCamelKeys } from "./keys";
import { isPlainObject } from "./plain-object";

// A failure as every screen sees it; screens show `message`.
export interface NormalizedError {
  code: string;
  message: string;
  details?: unknown;
}

// Turns a command's rejection (the host's error object, a plain text from the bridge, or a
// thrown exception) into one record.
export function normalizeError(error: unknown): NormalizedError {
  const converted = toCamelKeys(error);
  if (isPlainObject(converted)) {
    const message = converted.message;
    if (typeof message === "string" && message !== "") {
      const code = converted.code;
      return {
        code: typeof code === "string" && code !== "" ? code : "INTERNAL",
        message,
        details: converted.details,
      };
    }
  }
  return {
    code: "INTERNAL",
    message: error instanceof Error ? error.message : describe(error),
  };
}

function describe(value: unknown): string {
  if (typeof value === "string") {
    return value;
  }
  if (value !== null && typeof value === "object") {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}
