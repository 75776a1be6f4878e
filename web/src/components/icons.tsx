// Inline icons, 24-unit view box; colour comes from the surrounding text colour.
import type { SVGProps } from 'react';

type IconProps = SVGProps<SVGSVGElement>;

function Stroked({ children, strokeWidth = 2, ...rest }: IconProps) {
  return (
    <svg
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...rest}
    >
      {children}
    </svg>
  );
}

export const BoltIcon = (p: IconProps) => (
  <Stroked strokeWidth={2.5} {...p}>
    <path d="M13 10V3L4 14h7v7l9-11h-7z" />
  </Stroked>
);

export const LockIcon = (p: IconProps) => (
  <Stroked strokeWidth={2.5} {...p}>
    <path d="M12 15v2m-6 4h12a2 2 0 002-2v-6a2 2 0 00-2-2H6a2 2 0 00-2 2v6a2 2 0 002 2zm10-10V7a4 4 0 00-8 0v4h8z" />
  </Stroked>
);

export const TickIcon = (p: IconProps) => (
  <Stroked strokeWidth={3.5} {...p}>
    <polyline points="20 6 9 17 4 12" />
  </Stroked>
);

export const InfoIcon = (p: IconProps) => (
  <Stroked {...p}>
    <circle cx="12" cy="12" r="10" />
    <path d="M12 16v-4M12 8h.01" />
  </Stroked>
);

export const ClockIcon = (p: IconProps) => (
  <Stroked {...p}>
    <path d="M12 8v4l3 3m6-3a9 9 0 11-18 0 9 9 0 0118 0z" />
  </Stroked>
);

export const UploadIcon = (p: IconProps) => (
  <Stroked {...p}>
    <path d="M7 16a4 4 0 01-.88-7.903A5 5 0 1115.9 6L16 6a5 5 0 011 9.9M15 13l-3-3m0 0l-3 3m3-3v12" />
  </Stroked>
);

export const SearchIcon = (p: IconProps) => (
  <Stroked {...p}>
    <circle cx="11" cy="11" r="7" />
    <path d="M21 21l-4.35-4.35" />
  </Stroked>
);

export const ExitIcon = (p: IconProps) => (
  <Stroked {...p}>
    <path d="M9 21H5a2 2 0 01-2-2V5a2 2 0 012-2h4M16 17l5-5-5-5M21 12H9" />
  </Stroked>
);

export const PlayIcon = (p: IconProps) => (
  <svg viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" {...p}>
    <path d="M8 5v14l11-7z" />
  </svg>
);

export const StopIcon = (p: IconProps) => (
  <svg viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" {...p}>
    <rect x="7" y="7" width="10" height="10" rx="1" />
  </svg>
);
