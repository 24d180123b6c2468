import { DesktopApi } from "./desktop-api";
import { isPlainObject } from "./plain-object";

// The check for a newer release of the application: asks the host's release check, compares the
// release's version with the running one, picks the download for this platform and keeps the
// answer for six hours in local storage. The release record is read as the host sends it
// (snake_case keys, `_asset_suffix` included): the IPC client's two release commands pass it
// without key conversion.

// The product's source repository. The host's release check asks the release API of this same
// repository; both must name it identically.
export const REPOSITORY_URL = "https://github.com/halvex/halvex";
// Opened when a release names no download and its own page address is not the repository's.
export const RELEASES_PAGE_URL = `${REPOSITORY_URL}/releases`;

export const UPDATE_CACHE_KEY = "halvex:update-check";
export const UPDATE_CHECK_TTL_MS = 21_600_000;
export const INVALID_RELEASE_MESSAGE = "更新源返回了无效数据";

const TAG_PATTERN = /^v?\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?$/;

export interface ReleaseAsset {
  name: string;
  browser_download_url: string;
  [key: string]: unknown;
}

export interface UpdateInfo {
  asset: ReleaseAsset | null;
  currentVersion: string;
  latestVersion: string;
  notes: string;
  publishedAt: string | null;
  releaseUrl: string;
  updateAvailable: boolean;
}

interface ReleaseRecord {
  tag_name: string;
  html_url: string;
  assets: unknown[];
  body?: unknown;
  published_at?: unknown;
  _asset_suffix?: unknown;
}

export function normalizeVersion(version: string): string {
  const trimmed = version.trim();
  const bare = trimmed.startsWith("v") ? trimmed.slice(1) : trimmed;
  const dash = bare.indexOf("-");
  return dash === -1 ? bare : bare.slice(0, dash);
}

// Positive when `a` is the newer version, negative when `b` is, 0 when they are equal; a missing
// position counts as 0 (0.6 equals 0.6.0).
export function compareVersions(a: string, b: string): number {
  const parts = (version: string) =>
    normalizeVersion(version)
      .split(".")
      .map((part) => {
        const number = Number.parseInt(part, 10);
        return Number.isNaN(number) ? 0 : number;
      });
  const left = parts(a);
  const right = parts(b);
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const difference = (left[i] ?? 0) - (right[i] ?? 0);
    if (difference !== 0) {
      return difference;
    }
  }
  return 0;
}

// Checks the fields the check relies on; anything else fails with the invalid-data message.
export function parseRelease(record: unknown): ReleaseRecord {
  if (
    !isPlainObject(record) ||
    typeof record.tag_name !== "string" ||
    !TAG_PATTERN.test(record.tag_name) ||
    typeof record.html_url !== "string" ||
    !Array.isArray(record.assets)
  ) {
    throw new Error(INVALID_RELEASE_MESSAGE);
  }
  return record as unknown as ReleaseRecord;
}

function chooseAsset(release: ReleaseRecord): ReleaseAsset | null {
  const suffix = release._asset_suffix;
  if (typeof suffix !== "string" || suffix === "") {
    return null;
  }
  const asset = release.assets.find(
    (entry) =>
      isPlainObject(entry) && typeof entry.name === "string" && entry.name.endsWith(suffix),
  );
  return asset === undefined ? null : (asset as ReleaseAsset);
}

function buildInfo(release: ReleaseRecord, currentVersion: string): UpdateInfo {
  const latestVersion = normalizeVersion(release.tag_name);
  return {
    asset: chooseAsset(release),
    currentVersion,
    latestVersion,
    notes: typeof release.body === "string" ? release.body : "",
    publishedAt: typeof release.published_at === "string" ? release.published_at : null,
    releaseUrl: release.html_url,
    updateAvailable: compareVersions(latestVersion, currentVersion) > 0,
  };
}

function isUpdateInfo(value: unknown): value is UpdateInfo {
  return (
    isPlainObject(value) &&
    typeof value.currentVersion === "string" &&
    typeof value.latestVersion === "string" &&
    typeof value.releaseUrl === "string" &&
    typeof value.updateAvailable === "boolean" &&
    (value.asset === null || isPlainObject(value.asset))
  );
}

// The stored answer when it was made for this version less than six hours ago. Anything else is
// a miss: no entry, text that is not JSON (deleted), an entry of another shape, a check time in
// the future (a clock set back would otherwise keep an old answer for as long as it is behind),
// or storage that refuses to be read.
function readCache(currentVersion: string): UpdateInfo | null {
  let storage: Storage;
  let text: string | null;
  try {
    storage = window.localStorage;
    text = storage.getItem(UPDATE_CACHE_KEY);
  } catch {
    return null;
  }
  if (text === null) {
    return null;
  }
  let entry: unknown;
  try {
    entry = JSON.parse(text);
  } catch {
    try {
      storage.removeItem(UPDATE_CACHE_KEY);
    } catch {
      // Nothing more to do: the next check overwrites it.
    }
    return null;
  }
  if (!isPlainObject(entry) || typeof entry.checkedAt !== "number" || !isUpdateInfo(entry.info)) {
    return null;
  }
  const age = Date.now() - entry.checkedAt;
  if (!(age >= 0 && age < UPDATE_CHECK_TTL_MS) || entry.info.currentVersion !== currentVersion) {
    return null;
  }
  return entry.info;
}

function writeCache(info: UpdateInfo): void {
  try {
    window.localStorage.setItem(UPDATE_CACHE_KEY, JSON.stringify({ checkedAt: Date.now(), info }));
  } catch {
    // Full or disabled storage only costs the next start another check.
  }
}

// Rejects when the host is missing, when its release check fails, and (with the invalid-data
// message) when the record lacks what the check needs. A forced check skips the stored answer
// but stores its own.
export async function checkForUpdate(currentVersion: string, force = false): Promise<UpdateInfo> {
  const current = normalizeVersion(currentVersion);
  if (!force) {
    const cached = readCache(current);
    if (cached !== null) {
      return cached;
    }
  }
  const release = parseRelease(await DesktopApi.fetchLatestRelease());
  const info = buildInfo(release, current);
  writeCache(info);
  return info;
}

const ENCODED_SEPARATOR = /%(?:2f|5c)/i;

// Characters that URL parsing drops or rewrites (control characters, tabs, line breaks,
// back-slashes), which would let the checked text and the opened address differ.
function hasRewrittenCharacter(text: string): boolean {
  for (const character of text) {
    const code = character.codePointAt(0) ?? 0;
    if (code < 0x20 || code === 0x7f || character === "\\" || /\s/.test(character)) {
      return true;
    }
  }
  return false;
}

// The release page is opened only when it lies on the code host under this repository's
// releases: https, that exact host and path prefix, no dot segment (plain or percent-encoded), no
// encoded slash or back-slash. The record may come through a mirror, so the address is outside
// text.
export function trustedReleasePage(address: string): string | null {
  const prefix = `${REPOSITORY_URL}/releases`;
  if (!address.startsWith(prefix) || hasRewrittenCharacter(address)) {
    return null;
  }
  const rest = address.slice(prefix.length);
  if (rest !== "" && !/^[/?#]/.test(rest)) {
    return null;
  }
  const path = rest.split(/[?#]/, 1)[0];
  if (ENCODED_SEPARATOR.test(path)) {
    return null;
  }
  const dotSegment = path
    .split("/")
    .some((segment) => /^(?:\.|\.\.)$/.test(segment.replace(/%2e/gi, ".")));
  if (dotSegment) {
    return null;
  }
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  const releases = new URL(prefix);
  if (url.origin !== releases.origin || !`${url.pathname}/`.startsWith(`${releases.pathname}/`)) {
    return null;
  }
  return url.href;
}

// The address to open for an update: the host's resolved download of the chosen asset, else the
// release page when it is trusted, else the repository's releases page.
export async function resolveUpdateUrl(info: UpdateInfo): Promise<string> {
  if (info.asset !== null) {
    const resolved = await DesktopApi.resolveUpdateDownloadUrl(info.asset.browser_download_url);
    if (typeof resolved !== "string") {
      throw new Error(INVALID_RELEASE_MESSAGE);
    }
    return resolved;
  }
  return trustedReleasePage(info.releaseUrl) ?? RELEASES_PAGE_URL;
}
