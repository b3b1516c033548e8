// Reads the fake AI provider's answers through the providers' official client libraries and prints,
// per case, the answer text, the token usage and the finish reason that each library parsed, as one
// JSON array. Usage: node check_fake_provider.mjs <base URL of the fake provider>
// The fake answers each endpoint first with an event stream, then with a whole body.
import OpenAI from 'openai';
import { GoogleGenAI } from '@google/genai';

const base = process.argv[2];
if (!base) {
  console.error('usage: node check_fake_provider.mjs <base URL>');
  process.exit(2);
}

const apiKey = 'key-123';
const openai = new OpenAI({ apiKey, baseURL: `${base}/v1`, maxRetries: 0, timeout: 20000 });
const gemini = new GoogleGenAI({ apiKey, httpOptions: { baseUrl: base, timeout: 20000 } });
const messages = [
  { role: 'system', content: 'System rules' },
  { role: 'user', content: 'Screen text' },
];

function chatUsage(u) {
  return {
    input: u?.prompt_tokens ?? 0,
    cached: u?.prompt_tokens_details?.cached_tokens ?? 0,
    output: u?.completion_tokens ?? 0,
    reasoning: u?.completion_tokens_details?.reasoning_tokens ?? 0,
    total: u?.total_tokens ?? 0,
  };
}

function responsesUsage(u) {
  return {
    input: u?.input_tokens ?? 0,
    cached: u?.input_tokens_details?.cached_tokens ?? 0,
    output: u?.output_tokens ?? 0,
    reasoning: u?.output_tokens_details?.reasoning_tokens ?? 0,
    total: u?.total_tokens ?? 0,
  };
}

function interactionsUsage(u) {
  return {
    input: u?.total_input_tokens ?? 0,
    cached: u?.total_cached_tokens ?? 0,
    output: u?.total_output_tokens ?? 0,
    reasoning: u?.total_thought_tokens ?? 0,
    total: u?.total_tokens ?? 0,
  };
}

function interactionText(interaction) {
  const steps = interaction?.steps ?? [];
  for (let i = steps.length - 1; i >= 0; i -= 1) {
    if (steps[i].type !== 'model_output') continue;
    const part = (steps[i].content ?? []).find((p) => p.type === 'text');
    return part?.text ?? null;
  }
  return null;
}

async function chatStream() {
  // The library's own accumulator checks that the chunks fit together.
  const stream = openai.chat.completions.stream({
    model: 'fake-chat', messages, stream_options: { include_usage: true },
  });
  let deltas = '';
  stream.on('content', (delta) => { deltas += delta; });
  const completion = await stream.finalChatCompletion();
  const text = completion.choices[0].message.content;
  if (text !== deltas) throw new Error('chat stream: accumulated text differs from its deltas');
  return { text, usage: chatUsage(completion.usage), finish: completion.choices[0].finish_reason };
}

async function chatWhole() {
  const completion = await openai.chat.completions.create({ model: 'fake-chat', messages });
  return {
    text: completion.choices[0].message.content,
    usage: chatUsage(completion.usage),
    finish: completion.choices[0].finish_reason,
  };
}

async function responsesStream() {
  const stream = openai.responses.stream({ model: 'gpt-5.6', input: 'Screen text', store: false });
  let deltas = '';
  stream.on('response.output_text.delta', (event) => { deltas += event.delta; });
  const response = await stream.finalResponse();
  if (response.output_text !== deltas) throw new Error('responses stream: output_text differs from its deltas');
  return { text: response.output_text, usage: responsesUsage(response.usage), finish: response.status };
}

async function responsesWhole() {
  const response = await openai.responses.create({ model: 'gpt-5.6', input: 'Screen text', store: false });
  return { text: response.output_text, usage: responsesUsage(response.usage), finish: response.status };
}

async function interactionsStream() {
  const stream = await gemini.interactions.create({
    model: 'gemini-2.5-flash', input: 'Screen text', stream: true, store: false,
  });
  let text = '';
  let usage;
  let finish;
  for await (const event of stream) {
    if (event.event_type === 'step.delta' && event.delta?.type === 'text') text += event.delta.text;
    if (event.event_type === 'interaction.completed') {
      usage = event.interaction.usage;
      finish = event.interaction.status;
    }
  }
  return { text, usage: interactionsUsage(usage), finish };
}

async function interactionsWhole() {
  const interaction = await gemini.interactions.create({
    model: 'gemini-2.5-flash', input: 'Screen text', store: false,
  });
  return { text: interactionText(interaction), usage: interactionsUsage(interaction.usage), finish: interaction.status };
}

const cases = [
  ['chat_completions_stream', chatStream],
  ['chat_completions_whole', chatWhole],
  ['responses_stream', responsesStream],
  ['responses_whole', responsesWhole],
  ['gemini_interactions_stream', interactionsStream],
  ['gemini_interactions_whole', interactionsWhole],
];

const results = [];
for (const [name, run] of cases) {
  try {
    results.push({ case: name, ...(await run()) });
  } catch (error) {
    results.push({ case: name, error: String(error?.stack ?? error) });
  }
}
process.stdout.write(`${JSON.stringify(results)}\n`);
