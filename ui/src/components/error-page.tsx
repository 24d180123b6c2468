import type { HTMLAttributes } from "react";
import { mergeClassNames } from "./class-names";

// The two English pages outside the application frame: the top-level error page and the
// not-found page (its own lazy module) share these pieces. Marked English inside the Chinese
// document so that the fonts pick Latin glyphs for their punctuation.

export function ErrorPage({ className, children, ...rest }: HTMLAttributes<HTMLElement>) {
  return (
    <main
      lang="en"
      className={mergeClassNames(
        "grid min-h-full place-items-center bg-red-50 px-6 py-24 text-center",
        className,
      )}
      {...rest}
    >
      <div>
        <p className="text-base font-semibold text-red-600">Error</p>
        {children}
      </div>
    </main>
  );
}

export function ErrorPageTitle({ className, ...rest }: HTMLAttributes<HTMLHeadingElement>) {
  return (
    <h1
      className={mergeClassNames(
        "mt-4 text-5xl font-bold tracking-tight text-balance text-slate-900",
        className,
      )}
      {...rest}
    />
  );
}

export function ErrorPageText({ className, ...rest }: HTMLAttributes<HTMLParagraphElement>) {
  return (
    <p
      className={mergeClassNames("mt-6 text-lg text-pretty text-slate-500", className)}
      {...rest}
    />
  );
}

export function ErrorPageActions({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div
      className={mergeClassNames("mt-10 flex items-center justify-center gap-x-6", className)}
      {...rest}
    />
  );
}
