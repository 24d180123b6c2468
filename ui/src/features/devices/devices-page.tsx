import { RefreshCw } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { ActionButton, Card, InlineAlert, PageHeader, runDetached } from "../../components";
import { DesktopApi } from "../../lib/desktop-api";
import { useAppRecords } from "../../lib/store";
import type { BleDeviceInfo } from "../../lib/types";
import { useAction } from "../../lib/use-action";
import { ForgetDialog } from "./forget-dialog";
import {
  faultText,
  managedDevice,
  recognizedDevices,
  sortDevices,
  type ManagedDevice,
} from "./model";
import { MyDevice } from "./my-device";
import { NearbyDevices } from "./nearby-devices";

// The scan button stays busy at least this long, so a quick answer does not flicker.
const MIN_SCAN_MS = 400;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The devices screen: scans for lights and connects one, and manages the remembered light
// (connect again, disconnect or stop a reconnect, forget). Every visit starts with one scan.
export function DevicesPage() {
  const { config, snapshot, fault } = useAppRecords();
  const [found, setFound] = useState<BleDeviceInfo[]>([]);
  const [scanError, setScanError] = useState<string | null>(null);
  const [scanEnded, setScanEnded] = useState(false);
  const [forgetOpen, setForgetOpen] = useState(false);
  const scanning = useAction();
  // The page follows the connect started last; the end of any connect clears the mark.
  const connecting = useAction("any");
  const deviceAction = useAction();

  const device = snapshot?.device ?? null;
  const remembered = config?.rememberedDevice ?? null;
  const managed = managedDevice(remembered, device);
  const sorted = useMemo(
    () => sortDevices(found, remembered?.address),
    [found, remembered?.address],
  );

  const { run: runScan } = scanning;
  const scan = useCallback(async () => {
    setScanError(null);
    const result = await runScan(
      "scan",
      async () => {
        const [answer] = await Promise.allSettled([DesktopApi.scanDevices(), wait(MIN_SCAN_MS)]);
        if (answer.status === "rejected") {
          throw answer.reason;
        }
        return answer.value;
      },
      { failure: (error) => setScanError(error.message) },
    );
    if (result.ok) {
      setFound(recognizedDevices(result.value));
    }
    setScanEnded(true);
  }, [runScan]);

  // Every visit starts with one scan.
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect
    runDetached(scan());
  }, [scan]);

  const connect = (target: ManagedDevice) =>
    runDetached(
      connecting.run(target.address, () => DesktopApi.connectDevice(target.address), {
        refresh: true,
        success: target.name
          ? { tone: "success", title: "连接请求已发送", message: target.name }
          : { tone: "success", title: "连接请求已发送" },
        failure: "连接失败",
      }),
    );

  const disconnect = () =>
    runDetached(
      deviceAction.run("disconnect", () => DesktopApi.disconnectDevice(), {
        refresh: true,
        success: { tone: "success", title: "设备已断开" },
        failure: "断开失败",
      }),
    );

  const forget = async () => {
    const result = await deviceAction.run("forget", () => DesktopApi.forgetDevice(), {
      refresh: true,
      success: { tone: "success", title: "已忘记设备" },
      failure: "无法忘记设备",
    });
    if (result.ok) {
      setForgetOpen(false);
    }
  };

  return (
    <div className="page-stack">
      <PageHeader
        title="设备"
        description="查找并连接附近的状态灯"
        actions={
          <ActionButton
            tone="primary"
            className="scan-action-button"
            busy={scanning.busy}
            onClick={() => runDetached(scan())}
          >
            {!scanning.busy && <RefreshCw size={16} aria-hidden="true" />}
            <span className="scan-action-button__labels">
              <span aria-hidden={scanning.busy}>重新查找设备</span>
              <span aria-hidden={!scanning.busy}>正在查找…</span>
            </span>
          </ActionButton>
        }
      />
      {scanning.busy && <ScanStatus />}
      {scanError !== null && (
        <InlineAlert tone="danger" title="无法扫描蓝牙设备">
          {scanError}。请检查系统蓝牙权限后重试。
        </InlineAlert>
      )}
      {fault !== null && (
        <InlineAlert tone="danger" title="设备故障">
          {faultText(fault)}
        </InlineAlert>
      )}
      {managed !== null && device !== null && (
        <MyDevice
          managed={managed}
          device={device}
          connecting={connecting.busyKey === managed.address}
          deviceAction={deviceAction.busyKey}
          onConnect={() => connect(managed)}
          onDisconnect={disconnect}
          onForget={() => setForgetOpen(true)}
        />
      )}
      <NearbyDevices
        devices={sorted}
        showEmpty={!scanning.busy && found.length === 0 && scanEnded}
        rememberedAddress={remembered?.address ?? null}
        device={device}
        connectingAddress={connecting.busyKey}
        onConnect={connect}
        onScan={() => runDetached(scan())}
      />
      <ForgetDialog
        open={forgetOpen}
        action={deviceAction.busyKey}
        onClose={() => setForgetOpen(false)}
        onForget={() => runDetached(forget())}
      />
    </div>
  );
}

function ScanStatus() {
  return (
    <Card className="scan-status" role="status">
      <span className="scan-pip" />
      <span>正在查找附近的灯牌，扫描大约需要 5 秒…</span>
      <div
        className="progress"
        role="progressbar"
        aria-label="扫描进行中"
        aria-valuemin={0}
        aria-valuemax={100}
      >
        <span />
      </div>
    </Card>
  );
}

export { DevicesPage as Component };
