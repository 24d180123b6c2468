import { readFileSync } from "node:fs";
import { join } from "node:path";
import { repoRoot } from "./paths";

// The host contract that the desktop library writes (scripts/gen-host-contract): its commands with
// their argument keys, sample payloads of every event shape and of the command results the UI
// checks, the theme-name and open-address rules by sample, and the built-in theme names.

export interface ContractArg {
  key: string;
  type: string;
  required: boolean;
}

export interface ContractCommand {
  name: string;
  mode: "sync" | "async";
  args: ContractArg[];
}

export interface HostContract {
  commands: ContractCommand[];
  events: { name: string; sample: string; payload: unknown }[];
  results: { command: string; sample: string; result: unknown }[];
  themeNames: { builtin: string[]; samples: { name: string; valid: boolean }[] };
  openableAddresses: { prefixes: string[]; samples: { address: string; openable: boolean }[] };
}

export const hostContract = JSON.parse(
  readFileSync(join(repoRoot, "tests/fixtures/host-contract.json"), "utf8"),
) as HostContract;

// The first sample result of a command, or the one named `sample`, as the host sends it (before
// key conversion).
export function contractResult(command: string, sample?: string): unknown {
  const found = hostContract.results.find(
    (r) => r.command === command && (sample === undefined || r.sample === sample),
  );
  if (found === undefined) {
    throw new Error(`no result of ${command} ${sample ?? ""} in the host contract`);
  }
  return structuredClone(found.result);
}

// What a value is, as far as its shape goes: its JSON type, and for an object its keys in order.
function kindOf(value: unknown): string {
  if (value === null) {
    return "null";
  }
  if (Array.isArray(value)) {
    return "array";
  }
  if (typeof value === "object") {
    return `object {${Object.keys(value).join(", ")}}`;
  }
  return typeof value;
}

type Kinds = Map<string, Set<string>>;

// Every kind that `value` shows at each place ("" the value itself, ".key" a key, "[]" any
// element of a list), added to `kinds`.
function collectKinds(value: unknown, place: string, kinds: Kinds): Kinds {
  const seen = kinds.get(place) ?? new Set<string>();
  kinds.set(place, seen.add(kindOf(value)));
  if (Array.isArray(value)) {
    for (const item of value) {
      collectKinds(item, `${place}[]`, kinds);
    }
  } else if (value !== null && typeof value === "object") {
    for (const [key, item] of Object.entries(value)) {
      collectKinds(item, `${place}.${key}`, kinds);
    }
  }
  return kinds;
}

const resultKinds = new Map<string, Kinds>();
for (const { command, result } of hostContract.results) {
  resultKinds.set(command, collectKinds(result, "", resultKinds.get(command) ?? new Map()));
}
const eventKinds = new Map<string, Kinds>();
for (const { name, payload } of hostContract.events) {
  eventKinds.set(name, collectKinds(payload, "", eventKinds.get(name) ?? new Map()));
}

// Where `value` leaves the kinds of `name`'s samples: at every place of the value, the kind must be
// one that a sample shows at that place (so the value is a sample, or a mix of samples, with other
// values). Null when it fits.
function offKinds(name: string, kinds: Kinds, value: unknown): string | null {
  for (const [place, found] of collectKinds(value, "", new Map())) {
    const known = kinds.get(place);
    const odd = [...found].find((kind) => !known?.has(kind));
    if (odd !== undefined) {
      const expected = known === undefined ? "nothing" : [...known].join(" or ");
      return `${name}${place}: ${odd}, where the host sends ${expected}`;
    }
  }
  return null;
}

// Where an answer of `command` leaves the shapes of the host's samples of it; null when it fits,
// or for a command the contract holds no samples of.
export function offContract(command: string, value: unknown): string | null {
  const kinds = resultKinds.get(command);
  return kinds === undefined ? null : offKinds(command, kinds, value);
}

// Where a payload of `event` (as the host sends it, before key conversion) leaves the shapes of
// the host's samples of that event; null when it fits. The contract samples every event the host
// sends, so a payload of any other event is off as a whole.
export function offContractEvent(event: string, payload: unknown): string | null {
  return offKinds(event, eventKinds.get(event) ?? new Map(), payload);
}
