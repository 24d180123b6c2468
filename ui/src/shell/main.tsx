import { Provider as TooltipProvider } from "@radix-ui/react-tooltip";
import { StrictMode, Suspense, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "react-error-boundary";
import { AppStateProvider } from "../core/store";
import { ThemeProvider } from "../core/theme-provider";
import "../styles/app.css";
import { ErrorFallbackPage } from "./error-pages";
import { AppRouter } from "./router";

// Providers from the outside in; errors inside the routes are the router's to show.
export function AppProviders({ children }: { children: ReactNode }) {
  return (
    <Suspense fallback={<div className="route-loading">正在加载…</div>}>
      <ErrorBoundary FallbackComponent={ErrorFallbackPage}>
        <TooltipProvider delayDuration={0}>
          <AppStateProvider>
            <ThemeProvider>{children}</ThemeProvider>
          </AppStateProvider>
        </TooltipProvider>
      </ErrorBoundary>
    </Suspense>
  );
}

export function AppRoot() {
  return (
    <StrictMode>
      <AppProviders>
        <AppRouter />
      </AppProviders>
    </StrictMode>
  );
}

const container = document.getElementById("root");
if (container !== null) {
  createRoot(container).render(<AppRoot />);
}
