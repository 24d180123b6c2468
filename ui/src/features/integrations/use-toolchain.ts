import { useCallback, useRef, useState } from "react";
import type { ToolSelection } from "../../components/runtime-environment/runtime-environment-card";
import { DesktopApi } from "../../lib/desktop-api";
import type { NormalizedError } from "../../lib/errors";
import { useNotify } from "../../lib/store";
import type { ToolchainStatus } from "../../lib/types";
import { useAction } from "../../lib/use-action";

export interface Toolchain {
  status: ToolchainStatus | null;
  // The error text of the last failed toolchain action, or null.
  error: string | null;
  // A status query or a recovery action of the card runs (true until the first query ends).
  checking: boolean;
  // Stores a status fetched by another action and clears the error.
  store: (status: ToolchainStatus) => void;
  refresh: (force: boolean) => Promise<void>;
  select: (selection: ToolSelection) => Promise<void>;
  resetToAuto: () => Promise<void>;
}

// The integrations screen's toolchain status and the runtime card's actions on it. Every action
// shares one busy mark, `checking`, which the first to end clears.
export function useToolchain(): Toolchain {
  const notify = useNotify();
  const [status, setStatus] = useState<ToolchainStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { busy: checking, run } = useAction("any", "check");
  // The status as last stored, for a selection that compares against it after an await.
  const shown = useRef<ToolchainStatus | null>(null);

  const store = useCallback((next: ToolchainStatus) => {
    shown.current = next;
    setStatus(next);
    setError(null);
  }, []);

  // An error text on the card and a toast with the error's message.
  const report = useCallback(
    (title: string, text: (message: string) => string) =>
      ({ message }: NormalizedError) => {
        setError(text(message));
        notify({ tone: "error", title, message });
      },
    [notify],
  );

  const refresh = useCallback(
    async (force: boolean) => {
      const result = await run("check", () => DesktopApi.getToolchainStatus(force), {
        failure: report("无法获取运行环境状态", (message) => message),
      });
      if (result.ok) {
        store(result.value);
      }
    },
    [run, report, store],
  );

  // A selection that changes nothing leaves the shown status and error alone; a failed one is
  // followed by a forced check (whose own failure leaves the selection's error).
  const select = async ({ kind }: ToolSelection) => {
    const result = await run("check", () => DesktopApi.selectExecutable(kind), {
      failure: async (failed) => {
        report("所选路径不可用", (message) => `所选路径不可用：${message}`)(failed);
        try {
          const checked = await DesktopApi.getToolchainStatus(true);
          shown.current = checked;
          setStatus(checked);
        } catch {
          // The selection's error stays the card's error.
        }
      },
    });
    if (result.ok && JSON.stringify(result.value) !== JSON.stringify(shown.current)) {
      store(result.value);
    }
  };

  const resetToAuto = async () => {
    const result = await run("check", () => DesktopApi.resetToolchainOverrides(), {
      failure: report("改用自动检测失败", (message) => `改用自动检测失败：${message}`),
    });
    if (result.ok) {
      store(result.value);
    }
  };

  return { status, error, checking, store, refresh, select, resetToAuto };
}
