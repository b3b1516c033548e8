// The renderer of answers and notes: blocks from the block parser, inline text from the inline
// renderer, questions in bold and answer choices with the AI's selection marked.
import { Check } from "lucide-react";
import { Fragment, memo, useMemo, type ReactNode } from "react";
import type { QuizAnswer } from "../records/sessions";
import { parseBlocks, type Block } from "./blocks";
import { CodeBlock } from "./CodeBlock";
import { renderInline } from "./inline";
import { MathFormula } from "./MathFormula";
import { detectAnswerChoices, isLetteredChoiceList, quizChoiceLines, selectedChoiceIndices } from "./questions";

export interface MarkdownDocumentProps {
  text: string;
  className?: string;
  formatQuestions?: boolean;
  questions?: string[];
  quizzes?: QuizAnswer[];
  quizAnswerLabel?: string;
  afterLastBlock?: ReactNode;
  // Off for text that is still streaming: its code changes with every piece.
  highlightCode?: boolean;
}

export function AnswerChoices({ choices, selectedIndices, selectedLabel }: { choices: string[]; selectedIndices: number[]; selectedLabel?: string }) {
  return (
    <ul className="markdown-answer-choices" dir="auto">
      {choices.map((choice, index) => {
        const selected = selectedLabel !== undefined && selectedIndices.includes(index);
        return (
          <li key={index} className={selected ? "is-ai-selected-choice" : undefined} dir="auto">
            {renderInline(choice, 1, `c${index}`)}
            {selected && (
              <span className="quiz-answer-check" role="img" aria-label={selectedLabel}>
                <Check size={14} aria-hidden="true" />
              </span>
            )}
          </li>
        );
      })}
    </ul>
  );
}

const wrappedBold = (line: string) => /^\*\*[\s\S]+\*\*$/.test(line.trim());
const innerBold = (line: string) => line.trim().slice(2, -2);

function withBreaks(lines: string[], prefix: string): ReactNode[] {
  const out: ReactNode[] = [];
  lines.forEach((line, index) => {
    if (index > 0) out.push(<br key={`${prefix}.br${index}`} />);
    out.push(<Fragment key={`${prefix}.l${index}`}>{renderInline(line, 0, `${prefix}.${index}`)}</Fragment>);
  });
  return out;
}

interface ListNode {
  text: string;
  ordered: boolean;
  children: ListNode[];
}

function listTree(block: Block): ListNode[] {
  const roots: ListNode[] = [];
  const stack: ListNode[] = [];
  block.lines.forEach((text, index) => {
    const meta = block.items?.[index] ?? { depth: 0, ordered: block.kind === "ordered-list" };
    const depth = Math.min(meta.depth, stack.length);
    const node: ListNode = { text, ordered: meta.ordered, children: [] };
    stack.length = depth;
    if (depth === 0) roots.push(node);
    else stack[depth - 1].children.push(node);
    stack.push(node);
  });
  return roots;
}

function renderList(nodes: ListNode[], ordered: boolean, prefix: string, start?: number): ReactNode {
  const items = nodes.map((node, index) => (
    <li key={index} dir="auto">
      {withBreaks(node.text.split("\n"), `${prefix}.${index}`)}
      {node.children.length > 0 && renderList(node.children, node.children[0].ordered, `${prefix}.${index}s`)}
    </li>
  ));
  return ordered ? (
    <ol dir="auto" start={start}>
      {items}
    </ol>
  ) : (
    <ul dir="auto">{items}</ul>
  );
}

// How a block is drawn. The choices are decided in document order (a quiz goes to the first
// choices that match it, a lettered list counts as choices after a bold question), so the parent
// plans every block and each block draws from its plan alone: a block whose plan is unchanged (all
// but the last while an answer streams) is not drawn again.
interface BlockPlan {
  block: Block;
  // A bold question with its choices inline (stem and choices), or a list drawn as choices.
  stem?: string;
  choices?: string[];
  selected?: number[];
  label?: string;
  // Code blocks only.
  highlight?: boolean;
}

function drawBlock(plan: BlockPlan): ReactNode {
  const { block } = plan;
  const key = `b${block.id}`;
  const choicesElement = (choices: string[], elementKey?: string) => (
    <AnswerChoices key={elementKey} choices={choices} selectedIndices={plan.selected ?? []} selectedLabel={plan.label} />
  );
  switch (block.kind) {
    case "paragraph": {
      if (plan.stem !== undefined && plan.choices)
        return (
          <>
            <p key={key} className="markdown-strong-paragraph" dir="auto">
              <strong>{renderInline(plan.stem, 1, key)}</strong>
            </p>
            {choicesElement(plan.choices, `${key}c`)}
          </>
        );
      const allBold = block.lines.every(wrappedBold);
      return (
        <p className={block.lines.length === 1 && allBold ? "markdown-strong-paragraph" : undefined} dir="auto">
          {withBreaks(block.lines, key)}
        </p>
      );
    }
    case "unordered-list":
    case "ordered-list":
      if (plan.choices) return choicesElement(plan.choices);
      return renderList(listTree(block), block.kind === "ordered-list", key, block.start);
    case "heading": {
      const Tag = `h${block.level ?? 1}` as "h1";
      return (
        <Tag className="markdown-heading" dir="auto">
          {renderInline(block.lines[0], 0, key)}
        </Tag>
      );
    }
    case "rule":
      return <hr className="markdown-rule" />;
    case "math":
      return (
        <div className="markdown-math-block">
          <MathFormula tex={block.lines[0]} display />
        </div>
      );
    case "code":
      return <CodeBlock code={block.lines[0]} language={block.language ?? ""} highlight={plan.highlight !== false} />;
    case "table": {
      const [header, ...body] = block.rows ?? [[]];
      const align = (index: number) => block.align?.[index] ?? undefined;
      return (
        <div className="markdown-table-scroll" tabIndex={0}>
          <table className="markdown-table" dir="auto">
            <thead>
              <tr>
                {header.map((cell, index) => (
                  <th key={index} style={{ textAlign: align(index) }}>
                    {renderInline(cell, 0, `${key}h${index}`)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {body.map((row, r) => (
                <tr key={r}>
                  {row.map((cell, index) => (
                    <td key={index} style={{ textAlign: align(index) }}>
                      {renderInline(cell, 0, `${key}r${r}.${index}`)}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    }
    case "blockquote":
      return (
        <blockquote className="markdown-quote" dir="auto">
          <MarkdownDocument text={block.lines.join("\n")} />
        </blockquote>
      );
  }
}

// Plans hold strings, numbers, booleans and arrays or records of them.
function samePlain(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) return Array.isArray(b) && a.length === b.length && a.every((item, i) => samePlain(item, b[i]));
  if (Array.isArray(b)) return false;
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  return keys.length === Object.keys(right).length && keys.every((key) => key in right && samePlain(left[key], right[key]));
}

const MarkdownBlock = memo(
  function MarkdownBlock({ plan }: { plan: BlockPlan }) {
    return drawBlock(plan);
  },
  (a, b) => samePlain(a.plan, b.plan),
);

function MarkdownDocumentView(props: MarkdownDocumentProps) {
  const { text, formatQuestions = false, questions, quizzes, quizAnswerLabel } = props;
  const blocks = useMemo(() => parseBlocks(text, formatQuestions ? (questions ?? []) : []), [text, formatQuestions, questions]);
  let quizIndex = 0;
  const takeQuiz = (choices: string[]): QuizAnswer | undefined => {
    const quiz = quizzes?.[quizIndex];
    if (!quiz) return undefined;
    const lines = quizChoiceLines(quiz);
    if (lines.length !== choices.length || lines.some((line, i) => line !== choices[i])) return undefined;
    quizIndex += 1;
    return quiz;
  };
  const asChoices = (choices: string[]) => {
    const quiz = takeQuiz(choices);
    return { choices, selected: quiz ? selectedChoiceIndices(quiz, choices) : [], label: quizAnswerLabel };
  };

  const rendered: ReactNode[] = [];
  let previousBoldQuestion = false;
  for (const block of blocks) {
    let plan: BlockPlan = { block };
    let boldQuestion = false;
    switch (block.kind) {
      case "paragraph": {
        boldQuestion = block.lines.every(wrappedBold);
        if (formatQuestions && boldQuestion) {
          const choices = detectAnswerChoices(block.lines.map(innerBold).join("\n"));
          if (choices) plan = { block, stem: choices.stem, ...asChoices(choices.choices) };
        }
        break;
      }
      case "unordered-list":
      case "ordered-list": {
        const flat = !block.items?.some((item) => item.depth > 0);
        const quizLines = quizzes?.[quizIndex] ? quizChoiceLines(quizzes[quizIndex]) : [];
        const isQuiz = flat && quizLines.length === block.lines.length && quizLines.every((line, i) => line === block.lines[i]);
        if (flat && (isLetteredChoiceList(block.lines) || isQuiz) && (previousBoldQuestion || isQuiz)) plan = { block, ...asChoices(block.lines) };
        break;
      }
      case "code":
        plan = { block, highlight: props.highlightCode !== false };
        break;
      default:
        break;
    }
    rendered.push(<MarkdownBlock key={`b${block.id}`} plan={plan} />);
    previousBoldQuestion = boldQuestion;
  }
  return (
    <div className={props.className}>
      {rendered}
      {rendered.length > 0 && props.afterLastBlock}
    </div>
  );
}

const sameList = <T,>(a: readonly T[] | undefined, b: readonly T[] | undefined) =>
  a === b || (a !== undefined && b !== undefined && a.length === b.length && a.every((item, i) => item === b[i]));

// A note redraws its documents only when their own text, questions, quizzes or label changed:
// the lists are often made anew for the same items.
function sameDocument(a: MarkdownDocumentProps, b: MarkdownDocumentProps): boolean {
  return (
    a.text === b.text &&
    a.className === b.className &&
    a.formatQuestions === b.formatQuestions &&
    a.quizAnswerLabel === b.quizAnswerLabel &&
    a.afterLastBlock === b.afterLastBlock &&
    a.highlightCode === b.highlightCode &&
    sameList(a.questions, b.questions) &&
    sameList(a.quizzes, b.quizzes)
  );
}

export const MarkdownDocument = memo(MarkdownDocumentView, sameDocument);
