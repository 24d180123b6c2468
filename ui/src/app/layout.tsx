import { RefreshCw } from "lucide-react";
import { useEffect } from "react";
import { NavLink, Outlet, useNavigate } from "react-router";
import { listenEvent, type Unsubscribe } from "../lib/events";
import { useAppRecords, useAppState, useNotify } from "../lib/store";
import { mergeClassNames } from "../components/class-names";
import { ActionButton, InlineAlert, runDetached, Skeleton } from "../components";
import { NAV_ITEMS } from "./navigation";
import { checkForUpdate } from "../lib/update-check";
import { useAction } from "../lib/use-action";

const PRODUCT_NAME = "Halvex";
const UPDATE_CHECK_DELAY_MS = 5000;

// The frame of every screen: sidebar with navigation and device status, the main region (or
// the fatal state when the first load failed) and the toasts.
export function AppLayout() {
  const { snapshot, loading, fatalError, refresh } = useAppRecords();
  const notify = useNotify();
  const navigate = useNavigate();
  const retrying = useAction();
  const runningVersion = snapshot?.service.version ?? "";

  // The tray's "open configuration" entry opens the devices screen.
  useEffect(() => {
    let disposed = false;
    let unsubscribe: Unsubscribe | null = null;
    listenEvent("open-config", () => {
      runDetached(navigate("/devices"));
    }).then(
      (stop) => {
        if (disposed) {
          stop();
        } else {
          unsubscribe = stop;
        }
      },
      () => {},
    );
    return () => {
      disposed = true;
      unsubscribe?.();
    };
  }, [navigate]);

  // Five seconds after the running version is known, a check that the cache usually answers;
  // its failures are left to the settings screen's own check.
  useEffect(() => {
    if (runningVersion === "") {
      return undefined;
    }
    let cancelled = false;
    const timer = setTimeout(() => {
      checkForUpdate(runningVersion).then(
        (info) => {
          if (!cancelled && info.updateAvailable) {
            notify({
              tone: "info",
              title: `发现 Halvex ${info.latestVersion}`,
              message: "可前往设置页查看并下载。",
            });
          }
        },
        () => {},
      );
    }, UPDATE_CHECK_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [runningVersion, notify]);

  const connected = snapshot?.device.connected === true;
  const version = snapshot?.service.version || "—";
  const port = snapshot?.service.port ?? "—";

  return (
    <div className="app-frame">
      <a className="skip-link" href="#main-content">
        跳到主要内容
      </a>
      <aside className="sidebar">
        <div className="brand">
          <span className="brand__mark" aria-hidden="true">
            {PRODUCT_NAME[0]}
          </span>
          <span>{PRODUCT_NAME}</span>
        </div>
        <nav aria-label="主导航" className="sidebar__nav">
          {NAV_ITEMS.map(({ route, label, icon: Icon, end }) => (
            <NavLink
              key={route}
              to={route}
              end={end}
              className={({ isActive }) => mergeClassNames("nav-link", isActive && "is-active")}
            >
              <Icon size={18} aria-hidden="true" />
              <span>{label}</span>
            </NavLink>
          ))}
        </nav>
        <div className="sidebar__footer">
          {loading ? (
            <Skeleton className="skeleton--line" />
          ) : (
            <>
              <div className="connection-label">
                <span className={mergeClassNames("connection-dot", connected && "is-connected")} />
                <span>{connected ? "设备已连接" : "设备未连接"}</span>
              </div>
              <details className="sidebar__advanced">
                <summary>高级信息</summary>
                <p className="sidebar__meta">
                  版本 {version} · 服务端口 {port}
                </p>
              </details>
            </>
          )}
        </div>
      </aside>
      <main className="main-content" id="main-content" tabIndex={-1}>
        {fatalError !== null ? (
          <div className="fatal-state">
            <InlineAlert title="无法加载应用状态">{fatalError.message}</InlineAlert>
            <ActionButton
              busy={retrying.busy}
              onClick={() => runDetached(retrying.run("retry", refresh))}
            >
              <RefreshCw size={16} aria-hidden="true" /> 重试
            </ActionButton>
          </div>
        ) : (
          <Outlet />
        )}
      </main>
      <ToastRegion />
    </div>
  );
}

// The toasts on show, oldest first; a click dismisses one. The only part of the frame that
// renders again when a toast comes or goes.
function ToastRegion() {
  const { toasts, dismissToast } = useAppState();
  return (
    <div className="toast-region" aria-live="polite" aria-relevant="additions">
      {toasts.map((toast) => (
        <button
          key={toast.id}
          type="button"
          className={mergeClassNames("toast", `toast--${toast.tone}`)}
          onClick={() => dismissToast(toast.id)}
        >
          <strong>{toast.title}</strong>
          {toast.message !== undefined && <span>{toast.message}</span>}
        </button>
      ))}
    </div>
  );
}
