// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState, type ReactElement } from "react";
import { afterEach, describe, expect, test, vi } from "vitest";
import {
  ActionButton,
  Card,
  DeviceSummary,
  Dialog,
  EmptyState,
  InlineAlert,
  PageHeader,
  Skeleton,
  StatusTag,
  TrafficBadge,
} from "../../src/components";
import type { DeviceSnapshot } from "../../src/lib/types";
import { deviceFixture } from "../support/fixtures";
import { isIconLibraryClass, styledClassNames, UNSTYLED_CLASSES } from "../support/stylesheet";

afterEach(cleanup);

const device = (fields: Partial<DeviceSnapshot> = {}) => deviceFixture(fields) as DeviceSnapshot;

describe("TrafficBadge", () => {
  const cases = [
    { state: "ERROR", lit: { red: "is-on is-blink" }, label: "出错了" },
    { state: "WAITING", lit: { yellow: "is-on" }, label: "等待中" },
    { state: "WORKING", lit: { green: "is-on is-breathing" }, label: "工作中" },
    { state: "SUCCESS", lit: { green: "is-on" }, label: "已完成" },
    { state: "IDLE", lit: {}, label: "空闲" },
    { state: "BUILDING", lit: {}, label: "BUILDING" },
    { state: "constructor", lit: {}, label: "constructor" },
  ];
  test.each(cases)("$state", ({ state, lit, label }) => {
    render(<TrafficBadge state={state} />);
    const badge = screen.getByRole("img");
    expect(badge.getAttribute("aria-label")).toBe(`当前灯组状态：${label}`);
    expect(badge.className).toBe("traffic-badge traffic-badge--horizontal");
    const dots = Array.from(badge.children).map((dot) => dot.className);
    expect(dots).toEqual(
      (["red", "yellow", "green"] as const).map((colour) =>
        [`light-dot light-dot--${colour}`, (lit as Record<string, string>)[colour]]
          .filter(Boolean)
          .join(" "),
      ),
    );
  });

  test("orientation and compact", () => {
    render(<TrafficBadge state="IDLE" orientation="vertical" compact />);
    expect(screen.getByRole("img").className).toBe(
      "traffic-badge traffic-badge--vertical is-compact",
    );
  });
});

describe("small components", () => {
  test("ActionButton is a typed button, disabled with a spinner while busy", () => {
    const onClick = vi.fn();
    const { rerender } = render(
      <ActionButton tone="primary" onClick={onClick}>
        保存
      </ActionButton>,
    );
    const button = screen.getByRole("button", { name: "保存" });
    expect(button.getAttribute("type")).toBe("button");
    expect(button.className).toBe("action-button action-button--primary");
    expect(button.querySelector(".spin")).toBeNull();
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
    rerender(
      <ActionButton busy onClick={onClick}>
        保存
      </ActionButton>,
    );
    expect(button.className).toBe("action-button action-button--secondary");
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(button.firstElementChild?.getAttribute("class")).toContain("spin");
  });

  test("InlineAlert: danger is an alert, other tones a status", () => {
    render(
      <>
        <InlineAlert title="无法加载应用状态">原因</InlineAlert>
        <InlineAlert tone="success" title="好" />
      </>,
    );
    const alert = screen.getByRole("alert");
    expect(alert.className).toBe("inline-alert inline-alert--danger");
    expect(alert.querySelector("strong")?.textContent).toBe("无法加载应用状态");
    expect(alert.querySelector("p")?.textContent).toBe("原因");
    const status = screen.getByRole("status");
    expect(status.className).toBe("inline-alert inline-alert--success");
    expect(status.querySelector("p")).toBeNull();
    expect(status.querySelector("svg")?.getAttribute("class")).toContain("lucide-circle-check");
    expect(alert.querySelector("svg")?.getAttribute("class")).toContain("lucide-circle-alert");
  });

  const summaries: Array<{
    name: string;
    props: Parameters<typeof DeviceSummary>[0];
    strong: string;
    meta: string[];
  }> = [
    {
      name: "connected with a name and a measured battery",
      props: {
        connected: true,
        reconnecting: false,
        name: "Brisolt-7",
        device: device({ powerFlags: 1, batteryPercent: 64 }),
      },
      strong: "Brisolt-7",
      meta: ["蓝牙连接正常", "64%"],
    },
    {
      name: "connected without a name",
      props: { connected: true, reconnecting: false, name: "", device: device() },
      strong: "Morlin-Light",
      meta: ["蓝牙连接正常", "电池状态未知"],
    },
    {
      name: "reconnecting",
      props: { connected: false, reconnecting: true, name: "x", device: device() },
      strong: "正在重连…",
      meta: ["设备断开，自动重连中"],
    },
    {
      name: "not connected",
      props: { connected: false, reconnecting: false, name: null, device: device() },
      strong: "尚未连接设备",
      meta: ["连接灯牌后即可同步状态灯效"],
    },
  ];
  test.each(summaries)("DeviceSummary $name", ({ props, strong, meta }) => {
    const { container } = render(<DeviceSummary {...props} />);
    const name = container.querySelector(".device-summary__copy strong");
    expect(name?.textContent).toBe(strong);
    expect(name?.getAttribute("title")).toBe(strong);
    const items = Array.from(
      container.querySelectorAll(".device-summary__meta > span"),
      (s) => s.textContent,
    );
    expect(items).toEqual(meta);
    expect(container.querySelector(".device-orb")?.classList.contains("is-connected")).toBe(
      props.connected,
    );
  });

  test("outside text is shown as text", () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    const { container } = render(
      <DeviceSummary connected reconnecting={false} name={hostile} device={device()} />,
    );
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("strong")?.textContent).toBe(hostile);
  });
});

function DialogHarness({ onClose }: { onClose: (which: string) => void }) {
  const [open, setOpen] = useState(false);
  const [generation, setGeneration] = useState(1);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        打开
      </button>
      <Dialog
        open={open}
        title="删除主题"
        description="说明"
        onClose={() => {
          onClose(`close-${generation}`);
          setOpen(false);
        }}
        footer={
          <>
            <button type="button" onClick={() => setGeneration((g) => g + 1)}>
              更换
            </button>
            <button type="button">删除</button>
          </>
        }
      >
        <input aria-label="名称" />
        <button type="button" disabled>
          不可用
        </button>
      </Dialog>
    </>
  );
}

describe("Dialog", () => {
  test("renders nothing while closed", () => {
    render(<Dialog open={false} title="t" onClose={() => {}} />);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  test("traps the focus, closes on Escape with the latest onClose and gives the focus back", () => {
    const onClose = vi.fn();
    render(<DialogHarness onClose={onClose} />);
    const opener = screen.getByRole("button", { name: "打开" });
    opener.focus();
    fireEvent.click(opener);

    const dialog = screen.getByRole("dialog");
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(dialog.getAttribute("aria-describedby")).toBe("dialog-description");
    expect(dialog.className).toBe("dialog dialog--medium");
    const close = screen.getByRole("button", { name: "关闭对话框" });
    expect(document.activeElement).toBe(close);

    // Shift+Tab on the first wraps to the last; Tab on the last wraps to the first.
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    const last = screen.getByRole("button", { name: "删除" });
    expect(document.activeElement).toBe(last);
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(close);

    // A key in the middle is left to the browser.
    const input = screen.getByRole("textbox", { name: "名称" });
    input.focus();
    const tab = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    document.dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "更换" }));
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    act(() => {
      document.dispatchEvent(escape);
    });
    expect(escape.defaultPrevented).toBe(true);
    expect(onClose).toHaveBeenCalledWith("close-2");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  test("large size and the close button", () => {
    const onClose = vi.fn();
    render(
      <Dialog open size="large" title="主题创作器" onClose={onClose}>
        内容
      </Dialog>,
    );
    const dialog = screen.getByRole("dialog");
    expect(dialog.className).toBe("dialog dialog--large");
    expect(dialog.hasAttribute("aria-describedby")).toBe(false);
    expect(dialog.querySelector(".dialog__footer")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "关闭对话框" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("stylesheet coverage of the shared components", () => {
  // Every class any shared component can emit, rendered in its variants.
  const gallery: ReactElement = (
    <>
      <Card className="card-link" />
      <PageHeader title="t" description="d" actions={<span />} />
      {(["primary", "secondary", "ghost", "danger"] as const).map((tone) => (
        <ActionButton key={tone} tone={tone} busy>
          b
        </ActionButton>
      ))}
      {(["neutral", "success", "warning", "danger"] as const).map((tone) => (
        <StatusTag key={tone} tone={tone}>
          s
        </StatusTag>
      ))}
      {["ERROR", "WAITING", "WORKING", "SUCCESS"].map((state) => (
        <TrafficBadge key={state} state={state} orientation="vertical" compact />
      ))}
      <TrafficBadge state="IDLE" />
      <EmptyState title="t" description="d" />
      <DeviceSummary connected reconnecting={false} name="n" device={device()} />
      <DeviceSummary connected={false} reconnecting={false} name="n" device={device()} />
      {(["danger", "success", "info"] as const).map((tone) => (
        <InlineAlert key={tone} tone={tone} title="t">
          c
        </InlineAlert>
      ))}
      <Skeleton className="skeleton--hero" />
      <Skeleton className="skeleton--card" />
      <Skeleton className="skeleton--line" />
      <Dialog open title="t" description="d" footer={<span />} onClose={() => {}} />
    </>
  );

  test("every emitted class has a selector in the stylesheet", () => {
    render(gallery);
    const styled = styledClassNames();
    const emitted = new Set<string>();
    for (const element of Array.from(document.body.querySelectorAll("[class]"))) {
      for (const name of Array.from(element.classList)) {
        emitted.add(name);
      }
    }
    const missing = Array.from(emitted).filter(
      (name) => !styled.has(name) && !UNSTYLED_CLASSES.has(name) && !isIconLibraryClass(name),
    );
    expect(missing).toEqual([]);
    expect(emitted.size).toBeGreaterThan(40);
  });
});
