import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import {
  checkForUpdate,
  compareVersions,
  normalizeVersion,
  RELEASES_PAGE_URL,
  REPOSITORY_URL,
  resolveUpdateUrl,
  UPDATE_CACHE_KEY,
  UPDATE_CHECK_TTL_MS,
  type UpdateInfo,
} from "../../src/lib/update-check";
import { repoRoot } from "../support/paths";
import { RELEASE_ASSET as ASSET, releaseRecord as release } from "../support/release-fixtures";

// A window with the host's global and a local storage, both under the test's control.
function memoryStorage(): Storage {
  const entries = new Map<string, string>();
  return {
    get length() {
      return entries.size;
    },
    key: (index: number) => Array.from(entries.keys())[index] ?? null,
    getItem: (key: string) => entries.get(key) ?? null,
    setItem: (key: string, value: string) => void entries.set(key, String(value)),
    removeItem: (key: string) => void entries.delete(key),
    clear: () => entries.clear(),
  };
}

const refusingStorage = (): Storage =>
  ({
    getItem: () => {
      throw new DOMException("denied", "SecurityError");
    },
    setItem: () => {
      throw new DOMException("full", "QuotaExceededError");
    },
    removeItem: () => {
      throw new DOMException("denied", "SecurityError");
    },
  }) as unknown as Storage;

const NOW = 1_765_000_000_000;
let storage: Storage;
let invoke: ReturnType<typeof vi.fn>;

function install(store: Storage = memoryStorage()) {
  storage = store;
  vi.stubGlobal("window", { localStorage: storage, __HALVEX__: { invoke } });
}

beforeEach(() => {
  invoke = vi.fn();
  install();
  vi.spyOn(Date, "now").mockReturnValue(NOW);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function answerWith(record: unknown) {
  invoke.mockImplementation((name: string) =>
    name === "fetch_latest_release"
      ? Promise.resolve(record)
      : Promise.reject(`Command ${name} not found`),
  );
}

describe("versions", () => {
  test.each([
    [" v0.5.6 ", "0.5.6"],
    ["v0.5.7-beta.1", "0.5.7"],
    ["0.6.0", "0.6.0"],
    ["vv1.0.0", "v1.0.0"],
  ])("%j normalises to %s", (input, output) => {
    expect(normalizeVersion(input)).toBe(output);
  });

  test.each([
    ["0.6.0", "0.5.6", 1],
    ["v0.5.6", "0.5.6", 0],
    ["0.5.10", "0.5.9", 1],
    ["v0.5.7-beta.1", "0.5.6", 1],
    ["0.5.6", "0.6.0", -1],
    ["0.6", "0.6.0", 0],
    ["1.0.0", "0.99.99", 1],
  ])("%s against %s", (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});

describe("the release record", () => {
  test("builds the update from the record as sent, asset chosen by the host's suffix", async () => {
    answerWith(release());
    const info = await checkForUpdate("v0.5.6");
    expect(invoke.mock.calls).toEqual([["fetch_latest_release", {}]]);
    expect(info).toEqual({
      asset: ASSET,
      currentVersion: "0.5.6",
      latestVersion: "0.6.0",
      notes: "## 0.6.0\n- <b>notes</b>",
      publishedAt: "2025-03-01T10:00:00Z",
      releaseUrl: "https://github.com/halvex/halvex/releases/tag/v0.6.0",
      updateAvailable: true,
    });
  });

  test.each([
    { name: "no suffix", overrides: { _asset_suffix: undefined } },
    { name: "an empty suffix", overrides: { _asset_suffix: "" } },
    { name: "no asset with the suffix", overrides: { _asset_suffix: "arm64.deb" } },
    { name: "an empty list", overrides: { assets: [] } },
  ])("no download with $name", async ({ overrides }) => {
    answerWith(release(overrides));
    expect((await checkForUpdate("0.5.6")).asset).toBeNull();
  });

  test("the same version is no update; a missing body and date are empty", async () => {
    answerWith(release({ tag_name: "0.5.6", body: null, published_at: 17 }));
    const info = await checkForUpdate("0.5.6");
    expect([info.updateAvailable, info.notes, info.publishedAt]).toEqual([false, "", null]);
  });

  test.each([
    { name: "a tag that is not a version", record: release({ tag_name: "latest" }) },
    { name: "a tag of two numbers", record: release({ tag_name: "v1.2" }) },
    { name: "an empty pre-release", record: release({ tag_name: "1.2.3-" }) },
    { name: "no assets", record: release({ assets: undefined }) },
    { name: "assets that are no list", record: release({ assets: { 0: ASSET } }) },
    { name: "no page address", record: release({ html_url: null }) },
    { name: "null", record: null },
    { name: "a list", record: [release()] },
    { name: "a text", record: "v0.6.0" },
  ])("$name is invalid data", async ({ record }) => {
    answerWith(record);
    await expect(checkForUpdate("0.5.6")).rejects.toThrow(new Error("更新源返回了无效数据"));
    expect(storage.getItem(UPDATE_CACHE_KEY)).toBeNull();
  });

  test("the host's failure and a missing host reject", async () => {
    invoke.mockRejectedValue({
      code: "UPDATE_CHECK_FAILED",
      message: "所有更新源暂时不可用，请稍后重试",
    });
    await expect(checkForUpdate("0.5.6")).rejects.toEqual({
      code: "UPDATE_CHECK_FAILED",
      message: "所有更新源暂时不可用，请稍后重试",
    });
    vi.stubGlobal("window", { localStorage: storage });
    await expect(checkForUpdate("0.5.6")).rejects.toBeInstanceOf(Error);
  });
});

describe("the six-hour cache", () => {
  const cachedInfo = (overrides: Partial<UpdateInfo> = {}): UpdateInfo => ({
    asset: null,
    currentVersion: "0.5.6",
    latestVersion: "0.5.9",
    notes: "",
    publishedAt: null,
    releaseUrl: "https://github.com/halvex/halvex/releases/tag/v0.5.9",
    updateAvailable: true,
    ...overrides,
  });
  const entry = (checkedAt: unknown, info: unknown = cachedInfo()) =>
    JSON.stringify({ checkedAt, info });

  interface Case {
    name: string;
    stored: string;
    hit: boolean;
  }
  const cases: Case[] = [
    { name: "just written", stored: entry(NOW), hit: true },
    {
      name: "one millisecond short of six hours",
      stored: entry(NOW - UPDATE_CHECK_TTL_MS + 1),
      hit: true,
    },
    { name: "exactly six hours old", stored: entry(NOW - 21_600_000), hit: false },
    {
      name: "written for 0.5.5",
      stored: entry(NOW, cachedInfo({ currentVersion: "0.5.5" })),
      hit: false,
    },
    { name: "checked in the future", stored: entry(NOW + 1), hit: false },
    { name: "a check time that is text", stored: entry(String(NOW)), hit: false },
    { name: "JSON null", stored: "null", hit: false },
    { name: "a number", stored: "42", hit: false },
    { name: "no info", stored: entry(NOW, null), hit: false },
    {
      name: "an info without its fields",
      stored: entry(NOW, { currentVersion: "0.5.6" }),
      hit: false,
    },
  ];
  test.each(cases)("an entry $name is a $hit", async ({ stored, hit }) => {
    storage.setItem(UPDATE_CACHE_KEY, stored);
    answerWith(release());
    const info = await checkForUpdate("0.5.6");
    expect(invoke).toHaveBeenCalledTimes(hit ? 0 : 1);
    expect(info.latestVersion).toBe(hit ? "0.5.9" : "0.6.0");
  });

  test("a miss stores the new answer; text that is not JSON is deleted first", async () => {
    storage.setItem(UPDATE_CACHE_KEY, "{not json");
    invoke.mockRejectedValue("offline");
    await expect(checkForUpdate("0.5.6")).rejects.toBe("offline");
    expect(storage.getItem(UPDATE_CACHE_KEY)).toBeNull();

    answerWith(release());
    const info = await checkForUpdate("0.5.6");
    expect(JSON.parse(storage.getItem(UPDATE_CACHE_KEY) ?? "null")).toEqual({
      checkedAt: NOW,
      info,
    });
  });

  test("a forced check skips a fresh entry and still stores its answer", async () => {
    storage.setItem(UPDATE_CACHE_KEY, entry(NOW - 1000));
    answerWith(release());
    const info = await checkForUpdate("0.5.6", true);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(JSON.parse(storage.getItem(UPDATE_CACHE_KEY) ?? "null")).toEqual({
      checkedAt: NOW,
      info,
    });
  });

  test("storage that refuses reads and writes costs only the cache", async () => {
    install(refusingStorage());
    answerWith(release());
    expect((await checkForUpdate("0.5.6")).latestVersion).toBe("0.6.0");
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});

describe("the address to open", () => {
  const info = (overrides: Partial<UpdateInfo>): UpdateInfo => ({
    asset: null,
    currentVersion: "0.5.6",
    latestVersion: "0.6.0",
    notes: "",
    publishedAt: null,
    releaseUrl: "https://github.com/halvex/halvex/releases/tag/v0.6.0",
    updateAvailable: true,
    ...overrides,
  });

  test("a chosen asset is resolved by the host", async () => {
    const mirrored = `https://mirror.example/${ASSET.browser_download_url}`;
    invoke.mockResolvedValue(mirrored);
    expect(await resolveUpdateUrl(info({ asset: ASSET }))).toBe(mirrored);
    expect(invoke.mock.calls).toEqual([
      ["resolve_update_download_url", { downloadUrl: ASSET.browser_download_url }],
    ]);

    invoke.mockResolvedValue({ url: mirrored });
    await expect(resolveUpdateUrl(info({ asset: ASSET }))).rejects.toThrow("更新源返回了无效数据");
  });

  test.each([
    "https://github.com/halvex/halvex/releases/tag/v0.6.0",
    "https://github.com/halvex/halvex/releases",
    "https://github.com/halvex/halvex/releases/tag/v0.6.0?from=app#notes",
  ])("the release page %s is opened as it is", async (page) => {
    expect(await resolveUpdateUrl(info({ releaseUrl: page }))).toBe(page);
    expect(invoke).not.toHaveBeenCalled();
  });

  test.each([
    ["plain http", "http://github.com/halvex/halvex/releases/tag/v0.6.0"],
    ["another host", "https://evil.example/halvex/halvex/releases/tag/v0.6.0"],
    ["a look-alike host", "https://github.com.evil.example/halvex/halvex/releases"],
    ["credentials before another host", "https://github.com@evil.example/halvex/halvex/releases"],
    ["a port", "https://github.com:8443/halvex/halvex/releases"],
    [
      "the code host's address inside another",
      "https://evil.example/https://github.com/halvex/halvex/releases",
    ],
    ["another owner", "https://github.com/other/halvex/releases/tag/v0.6.0"],
    ["another repository", "https://github.com/halvex/halvex-fork/releases"],
    ["a longer path name", "https://github.com/halvex/halvex/releasesx"],
    ["not the releases", "https://github.com/halvex/halvex/issues/1"],
    ["dot segments", "https://github.com/halvex/halvex/releases/../../../evil/repo"],
    ["a single dot segment", "https://github.com/halvex/halvex/releases/./tag"],
    [
      "encoded dot segments",
      "https://github.com/halvex/halvex/releases/tag/%2e%2e/%2E%2E/%2e%2e/evil",
    ],
    ["half-encoded dot segments", "https://github.com/halvex/halvex/releases/.%2e/.%2E/x"],
    ["an encoded slash", "https://github.com/halvex/halvex/releases/tag%2F..%2F..%2Fevil"],
    ["an encoded back-slash", "https://github.com/halvex/halvex/releases/%5c..%5c..%5cevil"],
    ["back-slashes", "https://github.com/halvex/halvex/releases\\..\\..\\evil"],
    ["a tab the parser would drop", "https://github.com/halvex/halvex/releases/.\t./.\t./evil"],
    ["a trailing line break", "https://github.com/halvex/halvex/releases\n"],
    ["a script address", "javascript:alert(1)//https://github.com/halvex/halvex/releases"],
    ["an upper-case scheme", "HTTPS://github.com/halvex/halvex/releases"],
    ["an empty text", ""],
  ])("%s falls back to the releases page", async (_name, page) => {
    expect(await resolveUpdateUrl(info({ releaseUrl: page }))).toBe(RELEASES_PAGE_URL);
  });
});

describe("the repository address", () => {
  // The host's release check asks the release API of its built-in repository; the UI's fallback
  // page must be that same repository's.
  const source = join(repoRoot, "desktop/src/net/release_sources.cpp");

  test("is the one the host's release check asks", ({ skip }) => {
    skip(!existsSync(source), "desktop/src/net/release_sources.cpp does not exist yet");
    const text = readFileSync(source, "utf8");
    const repositories = [
      ...Array.from(text.matchAll(/"https:\/\/github\.com\/([\w.-]+\/[\w.-]+)/g), (m) => m[1]),
      ...Array.from(
        text.matchAll(/"https:\/\/api\.github\.com\/repos\/([\w.-]+\/[\w.-]+)/g),
        (m) => m[1],
      ),
    ];
    expect(repositories.length).toBeGreaterThan(0);
    const ours = new URL(REPOSITORY_URL).pathname.slice(1);
    expect(new Set(repositories)).toEqual(new Set([ours]));
    expect(RELEASES_PAGE_URL).toBe(`${REPOSITORY_URL}/releases`);
  });
});
