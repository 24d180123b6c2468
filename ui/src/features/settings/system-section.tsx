import { BookOpen, ExternalLink, Monitor } from "lucide-react";
import { ActionButton, Card, runDetached, StatusTag } from "../../components";
import { toolchainStateLabel } from "../../components/runtime-environment/model";
import { DesktopApi } from "../../lib/desktop-api";
import type { AppConfig } from "../../lib/types";
import { useAction } from "../../lib/use-action";
import { AppUpdateRow } from "./app-update-row";
import type { SettingKey, SettingPatch } from "./display-section";
import { RuntimeDetails, type RuntimeDetailsProps } from "./runtime-details";
import { SettingRow } from "./setting-row";

export interface SystemSectionProps {
  config: AppConfig;
  busyKey: string | null;
  onSave: (key: SettingKey, patch: SettingPatch) => void;
  runningVersion: string | undefined;
  // The hook server's port, once the snapshot is loaded.
  port: number | undefined;
  runtime: RuntimeDetailsProps;
}

// The hook API's interactive documentation on the port the server really listens on.
function docsAddress(port: unknown): string | null {
  return typeof port === "number" && Number.isInteger(port) && port > 0 && port < 65536
    ? `http://127.0.0.1:${port}/docs/`
    : null;
}

// "系统": start at login, the application update, the runtime environment and the API documents.
export function SystemSection({
  config,
  busyKey,
  onSave,
  runningVersion,
  port,
  runtime,
}: SystemSectionProps) {
  const opening = useAction();
  const docs = docsAddress(port);
  const tag =
    runtime.toolchain !== null
      ? toolchainStateLabel(runtime.toolchain.state)
      : { label: "检查中", tone: "neutral" as const };

  const openDocs = (address: string) =>
    runDetached(
      opening.run("docs", () => DesktopApi.openExternal(address), {
        failure: "无法打开 API 文档",
      }),
    );

  return (
    <section aria-labelledby="system-settings">
      <h2 className="section-title" id="system-settings">
        系统
      </h2>
      <Card className="settings-card">
        <SettingRow icon={Monitor} title="开机自启" description="登录系统后自动启动 Halvex">
          <button
            type="button"
            role="switch"
            className="switch"
            aria-checked={config.autostart}
            aria-label="开机自启"
            disabled={busyKey === "autostart"}
            onClick={() => onSave("autostart", { autostart: !config.autostart })}
          >
            <span />
          </button>
        </SettingRow>
        <AppUpdateRow runningVersion={runningVersion} />
        <SettingRow
          icon={Monitor}
          title="外部运行环境"
          description="接入工具依赖的 Node.js / npm / Adapter 运行环境"
        >
          <StatusTag tone={tag.tone}>{tag.label}</StatusTag>
        </SettingRow>
        <RuntimeDetails {...runtime} />
        <SettingRow
          icon={BookOpen}
          title="API 接口文档"
          description="在浏览器中查看本机 Hook API，用于自定义接入与调试"
        >
          <ActionButton
            disabled={docs === null || opening.busy}
            onClick={() => {
              if (docs !== null) {
                openDocs(docs);
              }
            }}
          >
            {opening.busy ? (
              "正在打开…"
            ) : (
              <>
                打开文档
                <ExternalLink size={15} aria-hidden="true" />
              </>
            )}
          </ActionButton>
        </SettingRow>
      </Card>
    </section>
  );
}
