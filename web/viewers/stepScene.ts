// The STEP viewer's 3D view: renderer, scene, camera, orbit controls and the
// camera moves between named views. No render loop: a frame is drawn on every
// change of the controls, a resize, a view change, an animation step or an
// edge toggle.
import {
  Box3,
  BufferAttribute,
  BufferGeometry,
  Color,
  DirectionalLight,
  Group as ThreeGroup,
  HemisphereLight,
  LineSegments,
  Mesh,
  PerspectiveCamera,
  Quaternion,
  Scene,
  Sphere,
  Vector2,
  Vector3,
  WebGLRenderer,
  type Group,
  type Object3D,
  type Texture,
} from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import {
  animationProgress,
  disposeModel,
  easeInOutCubic,
  edgeMaterial,
  stepMaterial,
  isEdges,
  viewDirection,
  viewDistance,
  type ViewName,
} from './stepModel';

export interface StepScene {
  setView(view: ViewName, animate?: boolean): void;
  setEdges(visible: boolean): void;
  /**
   * Shows the model (replacing none) and answers its bounding box. A large model goes to
   * the GPU over a few tasks; the container is marked `data-revealing` until it is drawn.
   */
  showModel(model: Group, edges: boolean): Box3;
  resize(): void;
  dispose(): void;
}

const FOV = 35;
/** About how many triangles (or edge lines) go to the GPU in one task while a model appears. */
const TRIANGLES_PER_FRAME = 40_000;
/** How long the set-up waits for the GPU to take the shader compile before it goes on regardless. */
const GPU_WAIT_MS = 5_000;

/** Triangles of a mesh, or lines of an edge object. */
function trianglesOf(object: Object3D): number {
  const geometry = (object as Partial<LineSegments>).geometry;
  if (!geometry) return 0;
  const index = geometry.getIndex();
  return isEdges(object) ? geometry.getAttribute('position').count / 2 : (index ? index.count : geometry.getAttribute('position').count) / 3;
}

function prefersReducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

/** The textures three set on the materials' uniforms itself (not the model's own), as this renderer saw them. */
function sharedTextures(renderer: WebGLRenderer, roots: Array<Object3D | null>): Set<Texture> {
  const found = new Set<Texture>();
  for (const root of roots) {
    root?.traverse((object) => {
      for (const material of [(object as Partial<Mesh>).material ?? []].flat()) {
        const uniforms = (renderer.properties.get(material) as { uniforms?: Record<string, { value: unknown }> }).uniforms;
        for (const uniform of Object.values(uniforms ?? {})) {
          if ((uniform.value as Texture | null)?.isTexture) found.add(uniform.value as Texture);
        }
      }
    });
  }
  return found;
}

/** The canvas the view draws into, with its WebGL context. */
export interface StepSurface {
  canvas: HTMLCanvasElement;
  gl: WebGL2RenderingContext;
}

/**
 * A canvas of one pixel with the context the renderer would ask for itself; throws when
 * none can be made. Made in a task before the view's: both wait on the GPU.
 */
export function openStepSurface(): StepSurface {
  const canvas = document.createElement('canvas');
  canvas.width = 1;
  canvas.height = 1;
  const gl = canvas.getContext('webgl2', {
    alpha: true,
    depth: true,
    stencil: false,
    antialias: true,
    premultipliedAlpha: true,
    preserveDrawingBuffer: false,
  });
  if (!gl) throw new Error('Error creating WebGL context.');
  return { canvas, gl };
}

/** Gives a surface's context back at once rather than when its canvas is collected: the browser keeps only a few. */
export function closeStepSurface({ gl }: StepSurface): void {
  gl.getExtension('WEBGL_lose_context')?.loseContext();
}

/**
 * Sets up the view inside `container` on the surface. The full-size drawing buffer, the
 * shader compile and the programs' first use each follow in a task of their own, so that
 * no single task of the page holds more than one of them.
 */
export function createStepScene(container: HTMLElement, { canvas, gl }: StepSurface): StepScene {
  const renderer = new WebGLRenderer({ canvas, context: gl, antialias: true, alpha: true });
  // Reading a program's logs back waits for it to be linked; three's own shaders need no check outside development.
  renderer.debug.checkShaderErrors = import.meta.env.DEV;
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  canvas.style.display = 'block';
  container.appendChild(canvas);

  const scene = new Scene();
  scene.add(new HemisphereLight(0xffffff, 0x444a55, 1.6));
  const camera = new PerspectiveCamera(FOV, 1, 0.1, 1e7);
  camera.up.set(0, 0, 1); // before the controls read it
  const light = new DirectionalLight(0xffffff, 1.8);
  light.position.set(1, 1, 2);
  camera.add(light);
  scene.add(camera);

  // The model's shader programs are compiled while the worker reads the file, so the first
  // frame of the model does not wait for them. The stand-ins have the attributes of the
  // model's faces and lines (a program is made for each set of attributes) and keep the
  // programs cached until the model's own materials use them.
  const faces = new BufferGeometry();
  faces.setAttribute('position', new BufferAttribute(new Float32Array(9), 3));
  faces.setAttribute('normal', new BufferAttribute(new Float32Array(9), 3));
  const lines = new BufferGeometry();
  lines.setAttribute('position', new BufferAttribute(new Float32Array(6), 3));
  const warm = new ThreeGroup().add(new Mesh(faces, stepMaterial(new Color())), new LineSegments(lines, edgeMaterial()));

  const controls = new OrbitControls(camera, canvas);
  controls.enableDamping = false;

  let model: Group | null = null;
  let box = new Box3();
  let frame = 0;

  const render = () => renderer.render(scene, camera);

  const cancelAnimation = () => {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    delete container.dataset.animating;
  };

  controls.addEventListener('change', render);
  controls.addEventListener('start', cancelAnimation);

  const resize = () => {
    const width = container.clientWidth;
    const height = container.clientHeight;
    if (width <= 0 || height <= 0) return;
    // Setting a canvas's size, even to the size it has, makes a new drawing buffer.
    const size = renderer.getSize(new Vector2());
    if (size.x !== width || size.y !== height) renderer.setSize(width, height);
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
    // Without a model the canvas stays clear: a frame would only be read back to show nothing.
    if (model) render();
  };
  const observer = new ResizeObserver(resize);

  // The rest of the set-up, each step in a task of its own after the renderer's: the
  // full-size drawing buffer; the shader compile, sent on at once (unflushed, it would wait
  // for the next frame) with a fence that tells without waiting when the GPU has taken it;
  // and, once it has and the programs are linked (where the browser can tell that without
  // waiting), their first use, which reads their uniforms back.
  type Program = { isReady(): boolean; getUniforms(): unknown };
  const programs = () =>
    warm.children.flatMap((object) => (renderer.properties.get((object as Mesh).material) as { currentProgram?: Program }).currentProgram ?? []);
  let fence: WebGLSync | null = null;
  let sent = 0;
  const steps: Array<() => 'again' | void> = [
    () => {
      resize();
      // From now on: its first report finds the size already set.
      observer.observe(container);
    },
    () => {
      renderer.compile(warm, camera, scene);
      fence = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
      sent = performance.now();
      gl.flush();
    },
    () => {
      const busy = (fence && gl.getSyncParameter(fence, gl.SYNC_STATUS) === gl.UNSIGNALED) || !programs().every((p) => p.isReady());
      if (busy && performance.now() - sent < GPU_WAIT_MS) return 'again';
      if (fence) gl.deleteSync(fence);
      fence = null;
    },
    () => programs().forEach((program) => program.getUniforms()),
  ];
  let stepTimer = 0;
  const nextStep = () => {
    const again = steps[0]() === 'again';
    if (!again) steps.shift();
    stepTimer = steps.length > 0 ? window.setTimeout(nextStep, again ? 10 : 0) : 0;
  };
  stepTimer = window.setTimeout(nextStep);

  const place = (direction: Vector3, distance: number, target: Vector3) => {
    controls.target.copy(target);
    camera.position.copy(target).addScaledVector(direction, distance);
    controls.update();
    render();
  };

  const setView = (view: ViewName, animate = true) => {
    if (box.isEmpty()) return;
    cancelAnimation();
    const target = box.getCenter(new Vector3());
    const distance = viewDistance(box.getBoundingSphere(new Sphere()).radius, FOV);
    const direction = viewDirection(view);
    camera.near = distance / 1000;
    camera.far = distance * 100;
    camera.updateProjectionMatrix();
    if (!animate || prefersReducedMotion()) {
      place(direction, distance, target);
      return;
    }
    const offset = camera.position.clone().sub(controls.target);
    const startLength = offset.length() || distance;
    const startDirection = offset.length() > 0 ? offset.normalize() : direction.clone();
    const startTarget = controls.target.clone();
    const rotation = new Quaternion().setFromUnitVectors(startDirection, direction);
    const started = performance.now();
    container.dataset.animating = 'true';
    const step = (now: number) => {
      const p = animationProgress(now - started);
      if (p >= 1) {
        frame = 0;
        place(direction, distance, target);
        delete container.dataset.animating;
        return;
      }
      const e = easeInOutCubic(p);
      const turn = new Quaternion().slerp(rotation, e);
      place(
        startDirection.clone().applyQuaternion(turn),
        startLength + (distance - startLength) * e,
        startTarget.clone().lerp(target, e),
      );
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
  };

  let edgesVisible = true;
  const setEdges = (visible: boolean) => {
    edgesVisible = visible;
    model?.traverse((object) => {
      if (isEdges(object)) object.visible = visible;
    });
    render();
  };

  // A large model goes to the GPU a few parts per task, drawing nothing (an empty draw
  // range still uploads the buffers), and is then drawn at once: copying all buffers in
  // one task, or drawing each new batch, would hold the page for as long as that takes.
  let hidden: Object3D[] = [];
  let revealFrame = 0;
  const reveal = () => {
    revealFrame = 0;
    let triangles = 0;
    while (hidden.length > 0 && (triangles === 0 || triangles + trianglesOf(hidden[0]) <= TRIANGLES_PER_FRAME)) {
      const object = hidden.shift()!;
      triangles += trianglesOf(object);
      (object as Mesh).geometry.setDrawRange(0, 0);
      model!.add(object);
    }
    if (hidden.length > 0) {
      render();
      // A task of its own, not an animation frame: a frame would also wait for the GPU to
      // finish drawing the frame before.
      revealFrame = window.setTimeout(reveal);
      return;
    }
    model!.traverse((object) => {
      (object as Partial<Mesh>).geometry?.setDrawRange(0, Infinity);
      if (isEdges(object)) object.visible = edgesVisible;
    });
    render();
    delete container.dataset.revealing;
  };

  return {
    setView,
    setEdges,
    showModel(next, edges) {
      model = next;
      box = new Box3().setFromObject(next);
      hidden = [...next.children];
      next.clear();
      scene.add(next);
      edgesVisible = edges;
      resize();
      setView('iso', false);
      container.dataset.revealing = 'true';
      reveal();
      return box.clone();
    },
    resize,
    dispose() {
      cancelAnimation();
      clearTimeout(stepTimer);
      if (fence) gl.deleteSync(fence);
      clearTimeout(revealFrame);
      observer.disconnect();
      controls.dispose();
      const shared = sharedTextures(renderer, [model, warm, ...hidden]);
      if (model) {
        scene.remove(model);
        disposeModel(model);
        hidden.forEach(disposeModel);
        hidden = [];
        model = null;
      }
      disposeModel(warm);
      renderer.dispose();
      // A texture that three shares between all its renderers keeps a listener of every
      // renderer that drew with it, and with it that renderer's context and canvas, until
      // the texture is disposed. Disposing it frees them all; a renderer still open
      // uploads it again when it next draws.
      shared.forEach((texture) => texture.dispose());
      // Hand the context back now rather than when the canvas is collected: the browser keeps only a few.
      renderer.forceContextLoss();
      canvas.remove();
    },
  };
}
