import {
  BellRing,
  Bluetooth,
  Cable,
  LayoutDashboard,
  Palette,
  Settings,
  type LucideIcon,
} from "lucide-react";

// The sidebar's entries, in their order.
export interface NavItem {
  route: string;
  label: string;
  icon: LucideIcon;
  // Active only on the exact route (the status page would otherwise match every route).
  end: boolean;
}

export const NAV_ITEMS: readonly NavItem[] = [
  { route: "/", label: "状态", icon: LayoutDashboard, end: true },
  { route: "/devices", label: "设备", icon: Bluetooth, end: false },
  { route: "/integrations", label: "接入", icon: Cable, end: false },
  { route: "/themes", label: "主题", icon: Palette, end: false },
  { route: "/preview", label: "试听", icon: BellRing, end: false },
  { route: "/settings", label: "设置", icon: Settings, end: false },
];
