import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { DOCK_THEME, dockviewTheme } from "./tools/dockview-theme";
import { fixedAssets } from "./tools/fixed-assets";

// Two pages share one script chunk (bridge, command table, theme, shared components) and one
// style sheet; the main window adds its own script and sheet. The program embeds dist/ as is,
// so every emitted name is fixed here and nothing is loaded from anywhere else; a build that
// emits any other script or sheet fails.
export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss(), dockviewTheme(DOCK_THEME), fixedAssets({ scripts: ["main", "capture", "shared"], sheets: ["main", "shared"] })],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    // The polyfill would be injected as code the policy has to allow; both engines we run in
    // support module preloading natively.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(__dirname, "index.html"),
        capture: resolve(__dirname, "capture.html"),
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/shared-[hash].js",
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? info.name ?? "";
          if (name.endsWith(".css")) return name.startsWith("main") ? "assets/main-[hash].css" : "assets/shared-[hash].css";
          return "assets/[name]-[hash][extname]";
        },
      },
    },
  },
  test: {
    include: ["test/**/*.test.ts", "test/**/*.test.tsx"],
    environment: "node",
  },
});
