import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { contentSecurityPolicyFile } from "./build-tools/content-security-policy";

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss(), contentSecurityPolicyFile()],
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  preview: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The files are brotli-compressed into the program; a size report is bench/ui-size.sh's.
    reportCompressedSize: false,
    // Terser's compression leaves about 3 % less to ship than esbuild's minifier.
    minify: "terser",
  },
});
