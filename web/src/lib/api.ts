// The page's two server requests. No time-out, retry or interceptors: a failure reaches the
// caller with axios's message ("Request failed with status code N", "Network Error").
import axios, { isAxiosError, type AxiosError } from 'axios';
import { serverRoot } from '../bridge';
import type { Project } from './types';

export const http = axios.create({ headers: { 'Content-Type': 'application/json' } });

/**
 * A failed request as callers see and log it. Axios's own error keeps the request's
 * configuration, which holds the sign-in body with the password and the bearer token; the page
 * logs every failure, so only the message, code and status are passed on.
 */
export class RequestError extends Error {
  readonly code: string | undefined;
  readonly status: number | undefined;

  constructor(failure: AxiosError) {
    super(failure.message);
    this.name = 'RequestError';
    this.code = failure.code;
    this.status = failure.response?.status;
  }
}

async function send<T>(request: Promise<{ data: T }>): Promise<T> {
  try {
    return (await request).data;
  } catch (failure) {
    throw isAxiosError(failure) ? new RequestError(failure) : failure;
  }
}

export interface SignInReply {
  account: { id: string; name: string; email: string };
  credentials: { access: { token: string }; refresh: { token: string } };
}

export async function signIn(email: string, password: string): Promise<SignInReply> {
  return send(
    http.post<SignInReply>('/v1/auth/login', { email, password }, { baseURL: serverRoot() }),
  );
}

export async function fetchProjects(token: string): Promise<Project[]> {
  const reply = await send(
    http.get<{ results: Project[] }>('/v1/desktop/projects', {
      baseURL: serverRoot(),
      params: { projectType: 'pellwick' },
      headers: { Authorization: `Bearer ${token}`, 'x-app-source': 'desktop' },
    }),
  );
  return reply.results.map((p) => ({ id: p.id, name: p.name }));
}
