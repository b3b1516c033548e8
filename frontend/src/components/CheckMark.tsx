// The tick of a checked menu entry or a chosen select option.
export function CheckMark() {
  return (
    <svg className="app-check-mark" viewBox="0 0 12 8" width="12" height="8" aria-hidden="true">
      <path d="M1 4l3 3 7-6" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
