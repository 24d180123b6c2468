import type { ToolchainIssue, ToolchainStatus } from "../../src/lib/types";

// Toolchain status records as the host writes them (camelCase keys, every key present, absent
// values as null), for the card's tables and the screens' fake host.

const HOME_NODE = "<HOME>/.nvm/versions/node/v22.14.0/bin/node";
const HOME_NPM = "<HOME>/.nvm/versions/node/v22.14.0/lib/node_modules/npm/bin/npm-cli.js";
const ADAPTER_SCRIPT =
  "<HOME>/.nvm/versions/node/v22.14.0/lib/node_modules/@halvex/adapter/dist/cli.js";
const ADAPTER_LAUNCHER = "<HOME>/.nvm/versions/node/v22.14.0/bin/halvex-adapter";

export const readyNode = () => ({
  state: "ready",
  path: HOME_NODE,
  version: "22.14.0",
  source: "versionManager",
  overridden: false,
});

export const readyNpm = () => ({
  state: "ready",
  path: HOME_NPM,
  version: "10.9.2",
  source: "siblingOfNode",
  overridden: false,
});

export const readyAdapter = (version = "0.1.7") => ({
  state: "ready",
  path: ADAPTER_SCRIPT,
  launcherPath: ADAPTER_LAUNCHER,
  version,
  source: "npmGlobalPrefix",
  overridden: false,
});

// An entry in any state but "ready" carries no path, version or source.
export const failedEntry = (state: string, overridden = false) => ({
  state,
  path: null,
  version: null,
  source: null,
  overridden,
});

// In the host's order of keys, which the card's copied diagnostics keep.
export const failedAdapter = (state: string, overridden = false) => ({
  state,
  path: null,
  launcherPath: null,
  version: null,
  source: null,
  overridden,
});

export const issue = (
  code: string,
  message: string,
  tool: string | null,
  recovery: string | null = null,
): ToolchainIssue => ({
  code,
  message,
  tool,
  recovery,
});

export function toolchainStatus(overrides: Partial<ToolchainStatus> = {}): ToolchainStatus {
  return {
    state: "ready",
    mode: "auto",
    summary: "Node.js 22.14.0 · npm 10.9.2 · Adapter 0.1.7",
    node: readyNode(),
    npm: readyNpm(),
    adapter: readyAdapter(),
    issues: [],
    checkedAt: "2025-01-31T08:05:09Z",
    ...overrides,
  };
}

export const STATUSES = {
  ready: () => toolchainStatus(),
  adapterMissing: () =>
    toolchainStatus({
      state: "adapter_missing",
      summary: "Node.js 22.14.0 · npm 10.9.2 · Adapter 未安装",
      adapter: failedAdapter("adapter_missing"),
      issues: [
        issue(
          "ADAPTER_NOT_FOUND",
          "未发现 @halvex/adapter（npm 全局目录与 PATH 均未命中）",
          "adapter",
          "点击「连接」时将提示通过 npm 一键安装",
        ),
      ],
    }),
  adapterIncompatible: () =>
    toolchainStatus({
      state: "adapter_incompatible",
      summary: "Node.js 22.14.0 · npm 10.9.2 · Adapter 未安装",
      adapter: failedAdapter("adapter_incompatible"),
      issues: [
        issue("ADAPTER_INCOMPATIBLE", "发现的 Adapter 均与 Desktop 兼容范围不匹配", "adapter"),
      ],
    }),
  nodeMissing: () =>
    toolchainStatus({
      state: "node_missing",
      summary: "Node.js 未就绪 · npm 未就绪 · Adapter 未安装",
      node: failedEntry("node_missing"),
      npm: failedEntry("npm_missing"),
      adapter: failedAdapter("adapter_missing"),
      issues: [
        issue(
          "NODE_NOT_FOUND",
          "未在任何已知位置发现 Node.js（PATH、注册表、版本管理器与常见目录均未命中）",
          "node",
          "安装 Node.js 20+，或点击「选择 Node」手动指定",
        ),
      ],
    }),
  storeInvalid: () =>
    toolchainStatus({
      state: "store_invalid",
      summary: "Node.js 22.14.0 · npm 10.9.2 · Adapter 0.1.7",
      issues: [
        issue(
          "TOOLCHAIN_STORE",
          "toolchain.json 无法解析: expected value at line 1 column 1",
          null,
        ),
      ],
    }),
  invalidOverrideNode: () =>
    toolchainStatus({
      state: "invalid_override",
      mode: "manual",
      summary: "Node.js 未就绪 · npm 未就绪 · Adapter 未安装",
      node: failedEntry("invalid_override", true),
      npm: failedEntry("npm_missing"),
      adapter: failedAdapter("adapter_missing"),
      issues: [
        issue("NODE_VALIDATION_FAILED", "候选 /opt/node/bin/node 验证失败: 退出码 1", "node"),
        issue(
          "TOOLCHAIN_OVERRIDE_INVALID",
          "手动指定的 Node 路径不可用",
          "node",
          "重新选择，或在设置中恢复自动检测",
        ),
      ],
    }),
  // Node.js and npm are fine; the manually chosen adapter is not.
  invalidOverrideAdapter: () =>
    toolchainStatus({
      state: "invalid_override",
      mode: "manual",
      summary: "Node.js 22.14.0 · npm 10.9.2 · Adapter 未安装",
      adapter: failedAdapter("invalid_override", true),
      issues: [
        issue(
          "TOOLCHAIN_OVERRIDE_INVALID",
          "手动指定的 Adapter 路径不可用",
          "adapter",
          "重新选择，或在设置中恢复自动检测",
        ),
      ],
    }),
  // The service's check itself failed.
  emergency: () =>
    toolchainStatus({
      state: "checking",
      summary: "工具链解析异常: 任务被取消",
      node: null,
      npm: null,
      adapter: null,
      issues: [issue("INTERNAL", "任务被取消", null, "请重试或查看日志")],
    }),
  unknownState: () =>
    toolchainStatus({
      state: "quantum_flux",
      summary: "Node.js 22.14.0 · npm 10.9.2 · Adapter 0.1.7",
    }),
};
