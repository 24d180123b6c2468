import {
  Battery,
  Bluetooth,
  CircleCheck,
  Cpu,
  Microchip,
  PlugZap,
  Radio,
  Trash2,
  Unplug,
  type LucideIcon,
} from "lucide-react";
import { ActionButton, Card, StatusTag } from "../../components";
import { mergeClassNames } from "../../components/class-names";
import { batteryStatus, batteryText } from "../../components/labels";
import type { DeviceSnapshot } from "../../lib/types";
import { DEFAULT_LIGHT_NAME, managedStatus, type ManagedDevice } from "./model";

export interface MyDeviceProps {
  managed: ManagedDevice;
  device: DeviceSnapshot;
  // A connect to the managed light runs.
  connecting: boolean;
  // The device action that runs ("disconnect" or "forget"), or null.
  deviceAction: string | null;
  onConnect: () => void;
  onDisconnect: () => void;
  onForget: () => void;
}

// "我的设备": the remembered light (or the connected one) with its state, battery, firmware and
// hardware variant, and the buttons to connect it, disconnect it or stop a reconnect, forget it.
export function MyDevice(props: MyDeviceProps) {
  const { managed, device, connecting, deviceAction } = props;
  const connected = device.connected && device.address === managed.address;
  const reconnecting = device.reconnecting === true;
  const status = managedStatus({ connected, connecting, reconnecting });
  const stat = (value: string | null) => (connected && value !== null ? value : "—");
  const hardware =
    typeof device.hardwareVariant === "number" ? String(device.hardwareVariant) : null;

  return (
    <section aria-labelledby="my-device-title">
      <h2 className="section-title" id="my-device-title">
        我的设备
      </h2>
      <Card className="connected-device">
        <div className="connected-device__identity">
          <div className={mergeClassNames("device-orb", connected && "is-connected")}>
            {connected ? <Radio aria-hidden="true" /> : <Bluetooth aria-hidden="true" />}
          </div>
          <div className="connected-device__name">
            <strong title={managed.name || DEFAULT_LIGHT_NAME}>
              {managed.name || DEFAULT_LIGHT_NAME}
            </strong>
            <span className="mono">{managed.address}</span>
          </div>
          <StatusTag tone={status.tone}>
            {connected && <CircleCheck size={13} aria-hidden="true" />}
            {status.text}
          </StatusTag>
        </div>
        <div className="connected-device__details">
          <dl className="device-stats">
            <DeviceStat
              icon={Battery}
              term="电量"
              value={stat(batteryText(batteryStatus(device)))}
            />
            <DeviceStat icon={Cpu} term="固件版本" value={stat(device.fwVersion ?? null)} />
            <DeviceStat icon={Microchip} term="硬件型号" value={stat(hardware)} />
          </dl>
          <div className="device-actions">
            {connected || reconnecting ? (
              <ActionButton
                busy={deviceAction === "disconnect"}
                disabled={deviceAction !== null || connecting}
                onClick={props.onDisconnect}
              >
                <Unplug size={16} aria-hidden="true" />
                {reconnecting ? "停止重连" : "断开连接"}
              </ActionButton>
            ) : (
              <ActionButton
                tone="primary"
                busy={connecting}
                disabled={deviceAction !== null}
                onClick={props.onConnect}
              >
                <PlugZap size={16} aria-hidden="true" />
                重新连接
              </ActionButton>
            )}
            <ActionButton
              tone="ghost"
              disabled={deviceAction !== null || connecting}
              onClick={props.onForget}
            >
              <Trash2 size={16} aria-hidden="true" />
              忘记设备
            </ActionButton>
          </div>
        </div>
      </Card>
    </section>
  );
}

function DeviceStat({
  icon: Icon,
  term,
  value,
}: {
  icon: LucideIcon;
  term: string;
  value: string;
}) {
  return (
    <div>
      <Icon size={16} className="device-stat__icon" aria-hidden="true" />
      <div className="device-stat__copy">
        <dt>{term}</dt>
        <dd>{value}</dd>
      </div>
    </div>
  );
}
