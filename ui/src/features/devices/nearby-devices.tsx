import { Bluetooth, RefreshCw, Signal, WifiOff } from "lucide-react";
import { ActionButton, Card, EmptyState, StatusTag } from "../../components";
import type { BleDeviceInfo, DeviceSnapshot } from "../../lib/types";
import { signalText, type ManagedDevice } from "./model";

export interface NearbyDevicesProps {
  // The recognised lights of the last scan, in their shown order.
  devices: BleDeviceInfo[];
  // No scan runs, none found, and a scan has ended.
  showEmpty: boolean;
  rememberedAddress: string | null;
  device: DeviceSnapshot | null;
  connectingAddress: string | null;
  onConnect: (target: ManagedDevice) => void;
  onScan: () => void;
}

// "附近设备": one row per recognised light with its signal and a connect button, or the empty
// state with a button that scans again.
export function NearbyDevices(props: NearbyDevicesProps) {
  const { device, rememberedAddress } = props;
  return (
    <section aria-labelledby="nearby-title">
      <h2 className="section-title" id="nearby-title">
        附近设备
      </h2>
      {props.showEmpty ? (
        <Card>
          <EmptyState
            icon={<WifiOff aria-hidden="true" />}
            title="未发现附近的状态灯"
            description="请确认灯牌已上电、处于广播范围内，并允许 Halvex 使用蓝牙。"
            action={
              <ActionButton onClick={props.onScan}>
                <RefreshCw size={16} aria-hidden="true" /> 重新查找设备
              </ActionButton>
            }
          />
        </Card>
      ) : (
        <div className="device-list">
          {props.devices.map((entry) => {
            const isRemembered = entry.address === rememberedAddress;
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
                  busy={props.connectingAddress === entry.address}
                  disabled={isConnected}
                  onClick={() => props.onConnect(entry)}
                >
                  {isConnected ? "已连接" : isRemembered ? "重新连接" : "连接"}
                </ActionButton>
              </Card>
            );
          })}
        </div>
      )}
    </section>
  );
}
