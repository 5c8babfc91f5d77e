// A failure that is answered to the client as a JSON-RPC error object.
export const INVALID_PARAMS = -32602;
export const METHOD_NOT_FOUND = -32601;
export const TOOL_FAILED = -32000;
export const NOT_FOUND = -32001;
export const NO_BROWSER_ENGINE = -32002;

export class RpcError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

export function invalidParams(message) {
  return new RpcError(INVALID_PARAMS, message);
}
