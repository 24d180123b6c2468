// Plain object, no imports: the tour has no packages of its own and runs the UI's Vitest.
export default {
  cacheDir: process.env.HALVEX_E2E_CACHE_DIR || undefined,
  test: {
    include: ["tour.test.js"],
    globals: true,
    testTimeout: 180000,
    hookTimeout: 90000,
    fileParallelism: false,
    reporters: ["verbose"],
  },
};
