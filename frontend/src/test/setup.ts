// Limits for the unit tests while the rest of the suite shares a loaded machine: a case may take
// far longer than Vitest's default 5 s, and a condition far longer than the library's 1 s to hold.
// They only bound how long a failing case waits; a passing case ends as soon as its condition holds.
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 15_000 });
