// The page's two server requests. No time-out, retry or interceptors: a failure reaches the
// caller as axios reports it ("Request failed with status code N", "Network Error").
import axios from 'axios';
import { serverRoot } from '../bridge';
import type { Project } from './types';

export const http = axios.create({ headers: { 'Content-Type': 'application/json' } });

export interface SignInReply {
  account: { id: string; name: string; email: string };
  credentials: { access: { token: string }; refresh: { token: string } };
}

export async function signIn(email: string, password: string): Promise<SignInReply> {
  const reply = await http.post<SignInReply>(
    '/v1/auth/login',
    { email, password },
    { baseURL: serverRoot() },
  );
  return reply.data;
}

export async function fetchProjects(token: string): Promise<Project[]> {
  const reply = await http.get<{ results: Project[] }>('/v1/desktop/projects', {
    baseURL: serverRoot(),
    params: { projectType: 'pellwick' },
    headers: { Authorization: `Bearer ${token}`, 'x-app-source': 'desktop' },
  });
  return reply.data.results.map((p) => ({ id: p.id, name: p.name }));
}
