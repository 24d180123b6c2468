import { ArrowRight, ExternalLink, Package } from "lucide-react";
import { useState, type MouseEvent } from "react";
import { DesktopApi } from "../../lib/desktop-api";
import { runDetached } from "../../lib/run-detached";
import { ADAPTER_PACKAGE_URL } from "./model";

// How an integration works, with the adapter package's page.
export function AdapterIntro() {
  const [failed, setFailed] = useState(false);
  // The link keeps its address for the keyboard and the context menu; a click opens it once,
  // here, and cancels the default so the window-wide link handling does not open it again.
  const openPackagePage = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    runDetached(
      DesktopApi.openExternal(ADAPTER_PACKAGE_URL).then(
        () => setFailed(false),
        () => setFailed(true),
      ),
    );
  };
  return (
    <section className="adapter-intro" aria-label="接入原理">
      <div className="adapter-intro__heading">
        <h3>
          <Package size={16} aria-hidden="true" />
          接入是如何工作的？
        </h3>
        <a
          className="adapter-intro__package"
          href={ADAPTER_PACKAGE_URL}
          target="_blank"
          rel="noreferrer"
          aria-label="在浏览器查看 @halvex/adapter npm 程序包"
          onClick={openPackagePage}
        >
          <code>@halvex/adapter</code>
          <ExternalLink size={13} aria-hidden="true" />
        </a>
      </div>
      <p>
        Halvex 通过这个 npm 程序包配置客户端的 Hook（事件回调），将任务状态上报给本机 Halvex，再由
        Halvex 驱动状态灯。
      </p>
      <div className="adapter-intro__flow" role="list" aria-label="任务状态传递流程">
        {["AI 客户端", "接入组件", "本机 Halvex", "状态灯"].map((step, index) => (
          <span key={step} className="adapter-intro__step" role="listitem">
            {index > 0 && <ArrowRight size={13} aria-hidden="true" />}
            <span>{step}</span>
          </span>
        ))}
      </div>
      <p className="adapter-intro__requirement">
        运行需要 <strong>Node.js 20+ 和 npm</strong>
        ；首次连接且组件未就绪时，会提示你确认安装或升级兼容版本。
      </p>
      {failed && (
        <p className="adapter-intro__error" role="alert">
          无法打开浏览器，请复制此地址访问：{ADAPTER_PACKAGE_URL}
        </p>
      )}
    </section>
  );
}
