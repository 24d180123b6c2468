import { Download } from "lucide-react";
import { useState } from "react";
import { ActionButton, runDetached } from "../../components";
import { DesktopApi } from "../../lib/desktop-api";
import { useNotify } from "../../lib/store";
import { checkForUpdate, resolveUpdateUrl, type UpdateInfo } from "../../lib/update-check";
import { useAction } from "../../lib/use-action";
import { SettingRow } from "./setting-row";

// "应用更新": a forced check of the latest release, and the download of a newer one. The two
// buttons exclude each other.
export function AppUpdateRow({ runningVersion }: { runningVersion: string | undefined }) {
  const notify = useNotify();
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const checking = useAction();
  const opening = useAction();

  const check = async (version: string) => {
    const result = await checking.run(
      "check",
      async () => {
        try {
          return await checkForUpdate(version, true);
        } catch (failure) {
          // The host's own refusal says nothing useful here; an error of the check itself does.
          throw new Error(failure instanceof Error ? failure.message : "请稍后重试");
        }
      },
      {
        success: (info) =>
          info.updateAvailable ? null : { tone: "success", title: "Halvex 已是最新版本" },
        failure: ({ message }) => notify({ tone: "info", title: "暂时无法检查更新", message }),
      },
    );
    if (result.ok) {
      setUpdateInfo(result.value);
    }
  };

  const download = (info: UpdateInfo) =>
    runDetached(
      opening.run("download", async () => DesktopApi.openExternal(await resolveUpdateUrl(info)), {
        failure: "无法打开下载地址",
      }),
    );

  const description =
    updateInfo?.updateAvailable === true
      ? `当前 ${updateInfo.currentVersion}，可更新至 ${updateInfo.latestVersion}`
      : `当前版本 ${runningVersion ?? "—"}；网络异常不影响使用`;
  return (
    <SettingRow icon={Download} title="应用更新" description={description}>
      <ActionButton
        busy={checking.busy}
        disabled={runningVersion === undefined || opening.busy}
        onClick={() => {
          if (runningVersion !== undefined) {
            runDetached(check(runningVersion));
          }
        }}
      >
        检查更新
      </ActionButton>
      {updateInfo?.updateAvailable === true && (
        <ActionButton
          tone="primary"
          busy={opening.busy}
          disabled={checking.busy}
          onClick={() => download(updateInfo)}
        >
          下载 {updateInfo.latestVersion}
        </ActionButton>
      )}
    </SettingRow>
  );
}
