// An answer of the service that is an error: its HTTP status, its code and message, and
// the details that the `{"error"}` body carries.
export class Failure extends Error {
  constructor(status, code, message, details = []) {
    super(message);
    this.status = status;
    this.code = code;
    this.details = details;
  }
}

export const fail = (status, code, message, details) => {
  throw new Failure(status, code, message, details);
};
