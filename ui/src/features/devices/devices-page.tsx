import {
  Battery,
  Bluetooth,
  CircleCheck,
  Cpu,
  Microchip,
  PlugZap,
  Radio,
  RefreshCw,
  Signal,
  Trash2,
  Unplug,
  WifiOff,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { DesktopApi } from "../../lib/desktop-api";
import { normalizeError } from "../../lib/errors";
import { useAppState } from "../../lib/store";
import type { BleDeviceInfo } from "../../lib/types";
import { mergeClassNames, runDetached } from "../../components/class-names";
import {
  ActionButton,
  Card,
  Dialog,
  EmptyState,
  InlineAlert,
  PageHeader,
  StatusTag,
} from "../../components";
import { batteryStatus, batteryText } from "../../components/labels";
import {
  DEFAULT_LIGHT_NAME,
  faultText,
  managedDevice,
  managedStatus,
  recognizedDevices,
  signalText,
  sortDevices,
} from "./model";

// The scan button stays busy at least this long, so a quick answer does not flicker.
const MIN_SCAN_MS = 400;

type DeviceAction = "disconnect" | "forget";

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function DevicesPage() {
  const { config, snapshot, fault, notify, refresh } = useAppState();
  const [found, setFound] = useState<BleDeviceInfo[]>([]);
  const [scanning, setScanning] = useState(false);
  const [scanError, setScanError] = useState<string | null>(null);
  const [connectingAddress, setConnectingAddress] = useState<string | null>(null);
  const [scanEnded, setScanEnded] = useState(false);
  const [deviceAction, setDeviceAction] = useState<DeviceAction | null>(null);
  const [forgetOpen, setForgetOpen] = useState(false);

  const device = snapshot?.device ?? null;
  const remembered = config?.rememberedDevice ?? null;
  const managed = managedDevice(remembered, device);
  const managedConnected =
    managed !== null && device !== null && device.connected && device.address === managed.address;
  const managedConnecting = managed !== null && connectingAddress === managed.address;
  const reconnecting = device?.reconnecting === true;
  const sorted = useMemo(
    () => sortDevices(found, remembered?.address),
    [found, remembered?.address],
  );

  const scan = useCallback(async () => {
    setScanning(true);
    setScanError(null);
    const [answer] = await Promise.allSettled([DesktopApi.scanDevices(), wait(MIN_SCAN_MS)]);
    if (answer.status === "fulfilled") {
      setFound(recognizedDevices(answer.value));
    } else {
      setScanError(normalizeError(answer.reason).message);
    }
    setScanning(false);
    setScanEnded(true);
  }, []);

  // Every visit starts with one scan.
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect
    runDetached(scan());
  }, [scan]);

  const connect = async (target: { address: string; name: string | null }) => {
    setConnectingAddress(target.address);
    try {
      await DesktopApi.connectDevice(target.address);
      await refresh();
      notify(
        target.name
          ? { tone: "success", title: "连接请求已发送", message: target.name }
          : { tone: "success", title: "连接请求已发送" },
      );
    } catch (error) {
      notify({ tone: "error", title: "连接失败", message: normalizeError(error).message });
    } finally {
      setConnectingAddress(null);
    }
  };

  const disconnect = async () => {
    setDeviceAction("disconnect");
    try {
      await DesktopApi.disconnectDevice();
      await refresh();
      notify({ tone: "success", title: "设备已断开" });
    } catch (error) {
      notify({ tone: "error", title: "断开失败", message: normalizeError(error).message });
    } finally {
      setDeviceAction(null);
    }
  };

  const forget = async () => {
    setDeviceAction("forget");
    try {
      await DesktopApi.forgetDevice();
      await refresh();
      setForgetOpen(false);
      notify({ tone: "success", title: "已忘记设备" });
    } catch (error) {
      notify({ tone: "error", title: "无法忘记设备", message: normalizeError(error).message });
    } finally {
      setDeviceAction(null);
    }
  };

  const status = managedStatus({
    connected: managedConnected,
    connecting: managedConnecting,
    reconnecting,
  });
  const stat = (value: string | null) => (managedConnected && value !== null ? value : "—");

  return (
    <div className="page-stack">
      <PageHeader
        title="设备"
        description="查找并连接附近的状态灯"
        actions={
          <ActionButton
            tone="primary"
            className="scan-action-button"
            busy={scanning}
            onClick={() => runDetached(scan())}
          >
            {!scanning && <RefreshCw size={16} aria-hidden="true" />}
            <span className="scan-action-button__labels">
              <span aria-hidden={scanning}>重新查找设备</span>
              <span aria-hidden={!scanning}>正在查找…</span>
            </span>
          </ActionButton>
        }
      />

      {scanning && (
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
      )}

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

      {managed !== null && snapshot !== null && (
        <section aria-labelledby="my-device-title">
          <h2 className="section-title" id="my-device-title">
            我的设备
          </h2>
          <Card className="connected-device">
            <div className="connected-device__identity">
              <div className={mergeClassNames("device-orb", managedConnected && "is-connected")}>
                {managedConnected ? <Radio aria-hidden="true" /> : <Bluetooth aria-hidden="true" />}
              </div>
              <div className="connected-device__name">
                <strong title={managed.name || DEFAULT_LIGHT_NAME}>
                  {managed.name || DEFAULT_LIGHT_NAME}
                </strong>
                <span className="mono">{managed.address}</span>
              </div>
              <StatusTag tone={status.tone}>
                {managedConnected && <CircleCheck size={13} aria-hidden="true" />}
                {status.text}
              </StatusTag>
            </div>
            <div className="connected-device__details">
              <dl className="device-stats">
                <div>
                  <Battery size={16} className="device-stat__icon" aria-hidden="true" />
                  <div className="device-stat__copy">
                    <dt>电量</dt>
                    <dd>{stat(device === null ? null : batteryText(batteryStatus(device)))}</dd>
                  </div>
                </div>
                <div>
                  <Cpu size={16} className="device-stat__icon" aria-hidden="true" />
                  <div className="device-stat__copy">
                    <dt>固件版本</dt>
                    <dd>{stat(device?.fwVersion ?? null)}</dd>
                  </div>
                </div>
                <div>
                  <Microchip size={16} className="device-stat__icon" aria-hidden="true" />
                  <div className="device-stat__copy">
                    <dt>硬件型号</dt>
                    <dd>
                      {stat(
                        typeof device?.hardwareVariant === "number"
                          ? String(device.hardwareVariant)
                          : null,
                      )}
                    </dd>
                  </div>
                </div>
              </dl>
              <div className="device-actions">
                {managedConnected || reconnecting ? (
                  <ActionButton
                    busy={deviceAction === "disconnect"}
                    disabled={deviceAction !== null || managedConnecting}
                    onClick={() => runDetached(disconnect())}
                  >
                    <Unplug size={16} aria-hidden="true" />
                    {reconnecting ? "停止重连" : "断开连接"}
                  </ActionButton>
                ) : (
                  <ActionButton
                    tone="primary"
                    busy={managedConnecting}
                    disabled={deviceAction !== null}
                    onClick={() => runDetached(connect(managed))}
                  >
                    <PlugZap size={16} aria-hidden="true" />
                    重新连接
                  </ActionButton>
                )}
                <ActionButton
                  tone="ghost"
                  disabled={deviceAction !== null || managedConnecting}
                  onClick={() => setForgetOpen(true)}
                >
                  <Trash2 size={16} aria-hidden="true" />
                  忘记设备
                </ActionButton>
              </div>
            </div>
          </Card>
        </section>
      )}

      <section aria-labelledby="nearby-title">
        <h2 className="section-title" id="nearby-title">
          附近设备
        </h2>
        {!scanning && found.length === 0 && scanEnded ? (
          <Card>
            <EmptyState
              icon={<WifiOff aria-hidden="true" />}
              title="未发现附近的状态灯"
              description="请确认灯牌已上电、处于广播范围内，并允许 Halvex 使用蓝牙。"
              action={
                <ActionButton onClick={() => runDetached(scan())}>
                  <RefreshCw size={16} aria-hidden="true" /> 重新查找设备
                </ActionButton>
              }
            />
          </Card>
        ) : (
          <div className="device-list">
            {sorted.map((entry) => {
              const isRemembered = entry.address === remembered?.address;
              const isConnected = device?.connected === true && device.address === entry.address;
              return (
                <Card key={entry.address} className="device-row">
                  <div className="device-orb">
                    <Bluetooth aria-hidden="true" />
                  </div>
                  <div className="device-row__copy">
                    <strong title={entry.name || "未命名蓝牙设备"}>
                      {entry.name || "未命名蓝牙设备"}
                    </strong>
                    <span className="mono">{entry.address}</span>
                  </div>
                  <span className="signal-copy">
                    <Signal size={15} aria-hidden="true" />
                    {signalText(entry.rssi)}
                  </span>
                  <StatusTag tone={isRemembered ? "warning" : "success"}>
                    {isRemembered ? "已记住" : "已识别"}
                  </StatusTag>
                  <ActionButton
                    tone="primary"
                    busy={connectingAddress === entry.address}
                    disabled={isConnected}
                    onClick={() => runDetached(connect(entry))}
                  >
                    {isConnected ? "已连接" : isRemembered ? "重新连接" : "连接"}
                  </ActionButton>
                </Card>
              );
            })}
          </div>
        )}
      </section>

      <Dialog
        open={forgetOpen}
        title="忘记这台设备？"
        description="应用会先断开当前连接、停止自动重连，并清除已记住的设备。"
        onClose={() => setForgetOpen(false)}
        footer={
          <>
            <ActionButton disabled={deviceAction !== null} onClick={() => setForgetOpen(false)}>
              取消
            </ActionButton>
            <ActionButton
              tone="danger"
              busy={deviceAction === "forget"}
              disabled={deviceAction !== null}
              onClick={() => runDetached(forget())}
            >
              确认忘记
            </ActionButton>
          </>
        }
      >
        <p>忘记后，下次启动 Halvex 不会再自动连接这台设备。</p>
      </Dialog>
    </div>
  );
}

export { DevicesPage as Component };
