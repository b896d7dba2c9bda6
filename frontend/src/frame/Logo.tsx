// The program's mark: a zipper on a blue rounded square.
import { useId } from 'react';

const TEETH_Y = [180, 238, 296, 354, 412, 470, 528];

export function Logo({ size = 88 }: { size?: number }) {
  const gradient = `logo-${useId().replace(/:/g, '')}`;
  return (
    <svg className="logo" width={size} height={size} viewBox="100 100 824 824" aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#6c8dff" />
          <stop offset="1" stopColor="#3a46d8" />
        </linearGradient>
      </defs>
      <rect x="100" y="100" width="824" height="824" rx="188" fill={`url(#${gradient})`} />
      <rect x="400" y="100" width="224" height="560" fill="#fff" fillOpacity="0.14" />
      {TEETH_Y.map((y, i) => (
        <rect key={y} x={i % 2 === 0 ? 446 : 512} y={y} width="66" height="38" rx="11" fill="#fff" />
      ))}
      <path
        fill="#fff"
        fillRule="evenodd"
        d="M512 596c-54 0-96 38-96 86v24c0 12 6 22 16 28l46 28c20 12 46 12 66 0l46-28c10-6 16-16 16-28v-24c0-48-42-86-96-86zm0 70a28 28 0 1 1 0 56 28 28 0 0 1 0-56z"
      />
      <rect x="478" y="772" width="68" height="108" rx="26" fill="#fff" />
    </svg>
  );
}
