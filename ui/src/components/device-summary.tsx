import { Battery, ChevronRight, Radio, WifiOff } from "lucide-react";
import { mergeClassNames } from "./class-names";
import { batteryStatus, batteryText } from "./labels";
import type { DeviceSnapshot } from "../lib/types";

export interface DeviceSummaryProps {
  connected: boolean;
  name: string | null;
  device: DeviceSnapshot;
  reconnecting: boolean;
}

const DEFAULT_DEVICE_NAME = "Morlin-Light";

export function DeviceSummary({ connected, name, device, reconnecting }: DeviceSummaryProps) {
  let title: string;
  let meta: string;
  if (connected) {
    title = name ? name : DEFAULT_DEVICE_NAME;
    meta = "蓝牙连接正常";
  } else if (reconnecting) {
    title = "正在重连…";
    meta = "设备断开，自动重连中";
  } else {
    title = "尚未连接设备";
    meta = "连接灯牌后即可同步状态灯效";
  }
  const OrbIcon = connected ? Radio : WifiOff;
  return (
    <div className="device-summary">
      <div className={mergeClassNames("device-orb", connected && "is-connected")}>
        <OrbIcon aria-hidden="true" />
      </div>
      <div className="device-summary__copy">
        <strong title={title}>{title}</strong>
        <div className="device-summary__meta">
          <span>{meta}</span>
          {connected && (
            <span className="battery-value">
              <Battery size={16} aria-hidden="true" />
              {batteryText(batteryStatus(device))}
            </span>
          )}
        </div>
      </div>
      <ChevronRight size={18} className="muted-icon" aria-hidden="true" />
    </div>
  );
}
