import { useState } from "react";
import { createBrowserRouter, RouterProvider } from "react-router";
import { AppLayout } from "./layout";
import { Skeleton } from "../components";

// Shown in place of the layout while the first screen's module loads.
export function PageLoadingSkeleton() {
  return (
    <main className="page-shell" aria-busy="true" aria-label="正在加载页面">
      <Skeleton className="skeleton-title" />
      <Skeleton className="skeleton-card" />
    </main>
  );
}

// Screens are their own modules, loaded on the first visit of their route; each exports its
// page as `Component`.
export function createAppRouter() {
  return createBrowserRouter([
    {
      path: "/",
      Component: AppLayout,
      HydrateFallback: PageLoadingSkeleton,
      children: [
        { index: true, lazy: () => import("../features/dashboard/dashboard-page") },
        { path: "devices", lazy: () => import("../features/devices/devices-page") },
        { path: "integrations", lazy: () => import("../features/integrations/integrations-page") },
        { path: "themes", lazy: () => import("../features/themes/library-page") },
        { path: "preview", lazy: () => import("../features/preview/preview-page") },
        { path: "settings", lazy: () => import("../features/settings/settings-page") },
      ],
    },
    {
      path: "*",
      HydrateFallback: PageLoadingSkeleton,
      lazy: () => import("../features/not-found/not-found-page"),
    },
  ]);
}

export function AppRouter() {
  const [router] = useState(createAppRouter);
  return <RouterProvider router={router} />;
}
