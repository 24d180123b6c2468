// Release records as the host's release check passes them on: the release service's own
// snake_case keys plus the added `_asset_suffix`.

export const RELEASE_ASSET = {
  name: "Halvex-0.6.0-amd64.AppImage",
  browser_download_url:
    "https://github.com/halvex/halvex/releases/download/v0.6.0/Halvex-0.6.0-amd64.AppImage",
  size: 1024,
};

export function releaseRecord(overrides: Record<string, unknown> = {}) {
  return {
    tag_name: "v0.6.0",
    html_url: "https://github.com/halvex/halvex/releases/tag/v0.6.0",
    body: "## 0.6.0\n- <b>notes</b>",
    published_at: "2025-03-01T10:00:00Z",
    assets: [
      {
        name: "Halvex-0.6.0-arm64.AppImage",
        browser_download_url: "https://example.invalid/arm64",
      },
      RELEASE_ASSET,
      {
        name: "Halvex-0.6.0-x86_64-amd64.AppImage",
        browser_download_url: "https://example.invalid/second",
      },
    ],
    _asset_suffix: "amd64.AppImage",
    ...overrides,
  };
}
