import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../styles/app.css";
import { AppProviders } from "./providers";
import { AppRouter } from "./router";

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
