// The text of a tool result, as the tests read it: the SDK client's result,
// or a raw JSON-RPC answer, which must then be a result (an error answer is
// the test's failure, shown whole).
export function textOf(answer) {
  const result = answer.jsonrpc === undefined ? answer : answer.result;
  if (!result) throw new Error(`not a result: ${JSON.stringify(answer)}`);
  return (result.content ?? []).filter((item) => item.type === 'text').map((item) => item.text).join('');
}
