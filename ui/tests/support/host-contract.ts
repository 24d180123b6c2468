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

// The first sample result of a command, as the host sends it (before key conversion).
export function contractResult(command: string): unknown {
  const found = hostContract.results.find((r) => r.command === command);
  if (found === undefined) {
    throw new Error(`no result of ${command} in the host contract`);
  }
  return structuredClone(found.result);
}
