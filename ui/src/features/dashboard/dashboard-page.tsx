import { ArrowRight, Palette, Radio, Timer } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { Link } from "react-router";
import { DesktopApi } from "../../lib/desktop-api";
import { useAppRecords } from "../../lib/store";
import { Card, DeviceSummary, Skeleton, StatusTag } from "../../components";
import { stateLabel, themeLabel } from "../../components/labels";
import { formatStartTime, sceneForState } from "./model";
import { SceneLightPreview } from "../../components/scene-light-preview/SceneLightPreview";
import { readThemeDocument, type ThemeDocument } from "../../lib/theme-document";

interface HeldDocument {
  theme: string;
  document: ThemeDocument | null;
}

// The active theme's document, fetched whenever the active theme's name changes. A name change
// drops the document at once (the preview goes dark) and an answer for a name that is no longer
// current is ignored. A failure or a text that is not a JSON object leaves no document.
function useActiveThemeDocument(activeTheme: string): ThemeDocument | null {
  const [held, setHeld] = useState<HeldDocument>({ theme: activeTheme, document: null });
  if (held.theme !== activeTheme) {
    setHeld({ theme: activeTheme, document: null });
  }

  useEffect(() => {
    if (activeTheme === "") {
      return;
    }
    let current = true;
    DesktopApi.getTheme(activeTheme).then(
      (text) => {
        if (current) {
          setHeld({ theme: activeTheme, document: readThemeDocument(text) });
        }
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [activeTheme]);

  return held.theme === activeTheme ? held.document : null;
}

export function DashboardPage() {
  const { snapshot, config, loading } = useAppRecords();
  const activeTheme = snapshot?.activeTheme ?? "";
  const document = useActiveThemeDocument(activeTheme);
  const state = snapshot?.business.state || "IDLE";
  // Derived from the held document: two states naming one scene with one transition give the
  // same scene object, so the preview keeps its animation.
  const { scene, transitionMs } = useMemo(() => sceneForState(document, state), [document, state]);

  if (loading || snapshot === null) {
    return (
      <div className="page-stack">
        <Skeleton className="skeleton--hero" />
        <div className="dashboard-grid">
          <Skeleton className="skeleton--card" />
          <Skeleton className="skeleton--card" />
        </div>
      </div>
    );
  }

  const { business, device } = snapshot;
  const label = stateLabel(state);
  return (
    <div className="page-stack">
      <Card className="status-hero">
        <span className="status-hero__eyebrow">当前状态</span>
        <StatusTag tone="success">
          <span className="live-pip" /> 实时
        </StatusTag>
        <SceneLightPreview
          className="status-hero__light-preview"
          orientation={config?.badgeOrientation ?? "horizontal"}
          scene={scene}
          transitionMs={transitionMs}
        />
        <h1>{label.title}</h1>
        <p>{label.subtitle}</p>
        <div className="status-meta">
          <span>
            <Radio size={14} aria-hidden="true" /> 来源：{business.source || "暂无"}
          </span>
          <span>
            <Timer size={14} aria-hidden="true" /> 自 {formatStartTime(business.sinceTs)}
          </span>
        </div>
      </Card>
      <div className="dashboard-grid">
        <Link to="/devices" className="card card-link" aria-label="查看设备详情">
          <div className="section-kicker">设备</div>
          <DeviceSummary
            connected={device.connected}
            reconnecting={device.reconnecting}
            name={device.name}
            device={device}
          />
        </Link>
        <Link to="/themes" className="card card-link" aria-label="查看和切换主题">
          <div className="section-kicker">主题</div>
          <div className="theme-summary">
            <div className="theme-swatch">
              <Palette size={22} aria-hidden="true" />
            </div>
            <div className="theme-summary__copy">
              <strong>{themeLabel(activeTheme)}</strong>
              <span>当前灯效主题</span>
            </div>
            <ArrowRight size={18} className="muted-icon" aria-hidden="true" />
          </div>
        </Link>
      </div>
    </div>
  );
}

export { DashboardPage as Component };
