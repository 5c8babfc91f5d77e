// The error of a page operation that the run asked for and may not have, or
// that cannot be done: its message goes to the tool as it is.
export class PageOperationError extends Error {}
