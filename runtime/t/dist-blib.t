#!/usr/bin/perl
# blib_to_tuk: real distributions built and zipped, the MANIFEST and
# META.yml written into the archive, name and version found, and where the
# archive ends up.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/..", "$FindBin::Bin/lib";
use Test::More;
use Archive::Zip qw(:ERROR_CODES);
use Config;
use Cwd ();
use File::Path ();
use TukTest qw(run_program scratch_dir slurp spit);
use TukDistFixture qw(write_pure_dist write_xs_dist read_zip quietly);
use TUK::Dist qw(blib_to_tuk contains_binaries);

my $SUFFIX = "$Config{archname}-$Config{version}.tuk";
my $HEAD = '    <!-- accessible as jar:file:///NAME.tuk!/MANIFEST in compliant browsers -->';
my $TAIL = q{    # <html><body onload="var X=document.body.innerHTML.split(/\n/);var Y='<iframe src=&quot;META.yml&quot; style=&quot;float:right;height:40%;width:40%&quot;></iframe><ul>';for(var x in X){if(!X[x].match(/^\s*#/)&&X[x].length)Y+='<li><a href=&quot;'+X[x]+'&quot;>'+X[x]+'</a>'}document.body.innerHTML=Y">};
my $scratch = scratch_dir();
my $start = Cwd::getcwd();

sub member_text { return scalar read_zip($_[0])->memberNamed($_[1])->contents }

# A hand-made tree: blib with the given files, plus the given top-level files.
sub tree {
    my ($dir, %files) = @_;
    File::Path::mkpath("$dir/blib");
    for my $rel (keys %files) {
        File::Path::mkpath("$dir/$1") if $rel =~ m{(.*)/};
        spit("$dir/$rel", $files{$rel});
    }
    return $dir;
}

# Runs blib_to_tuk from $dir and returns (output, result, warnings).
sub build_in {
    my ($dir, @args) = @_;
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    chdir $dir or die "chdir $dir: $!";
    my ($out, $result) = eval { quietly(sub { blib_to_tuk(@args) }) };
    my $error = $@;
    chdir $start or die;
    die $error if $error;
    return ($out, $result, \@warnings);
}

subtest 'a pure-Perl distribution with MakeMaker' => sub {
    my $dist = write_pure_dist("$scratch/pure/Foo-Bar");
    my $home = "$scratch/pure";
    my ($out, $file) = build_in($home, 'Foo-Bar');
    my $name = "Foo-Bar-0.01-$SUFFIX";
    is($file, $name, 'name-version-suffix, returned');
    ok(-f "$home/$name", 'copied to the directory the call started in');
    ok(!-e "$dist/$name", 'and not left in the distribution');
    ok(!-e "$dist/blib/MANIFEST" && !-e "$dist/blib/META.yml", 'blib is as the build left it');
    is(Cwd::getcwd(), $start, 'the current directory is back');
    like($out, qr/^Successfully created binary distribution '\Q$name\E'\.\n/m, 'success message');
    like($out, qr{^Its contents are accessible in compliant browsers as:\n    jar:file://\Q$home/$name\E!/MANIFEST\n}m, 'browser address');

    my $zip = read_zip("$home/$name");
    my @files = sort grep { !m{/\z} } $zip->memberNames;
    for my $member (qw(MANIFEST META.yml lib/Foo/Bar.pm script/foo-bar man1/foo-bar.1p man3/Foo::Bar.3pm)) {
        ok($zip->memberNamed($member), "member $member");
    }
    ok(!(grep { m{^blib/} } @files), 'paths are relative to blib');

    my @lines = split /\n/, member_text("$home/$name", 'MANIFEST'), -1;
    is($lines[0], $HEAD, 'MANIFEST: first framing line');
    is($lines[-1], $TAIL, 'MANIFEST: last framing line, no newline after it');
    is_deeply([ @lines[1 .. $#lines - 1] ], \@files, 'MANIFEST: every file member in byte order');

    my $meta = member_text("$home/$name", 'META.yml');
    like($meta, qr/^name: Foo-Bar$/m, 'META.yml is the distribution metadata');
    like($meta, qr/^version: '0\.01'$/m, 'copied as it was');

    my $r = run_program([ $^X, "-I$dist/blib/lib", "$dist/blib/script/foo-bar" ]);
    is($r->{out}, "hello from Foo::Bar\n", 'the built script runs');
    ok(!contains_binaries($dist), 'no binaries');
};

subtest 'an XS distribution' => sub {
    my $dist = write_xs_dist("$scratch/xs");
    my ($out, $file) = build_in($dist);
    is($file, "Foo-XS-0.02-$SUFFIX", 'built in place');
    ok(contains_binaries($dist), 'the tree has binaries');
    my $zip = read_zip("$dist/$file");
    ok($zip->memberNamed("arch/auto/Foo/XS/XS.$Config{dlext}"), 'the extension library is a member');

    my $unpacked = "$scratch/xs-unpacked";
    $zip->extractTree('', "$unpacked/") == AZ_OK or die;
    my $r = run_program([ $^X, "-I$unpacked/arch", "-I$unpacked/lib", '-MFoo::XS', '-e', 'print Foo::XS::add(2, 40)' ]);
    is($r->{out}, '42', 'the archived extension loads and runs') or diag($r->{err});
};

subtest 'MANIFEST of a small tree' => sub {
    my $dir = tree("$scratch/small", 'blib/lib/A.pm' => "1;\n", 'blib/script/a' => "1;\n",
                   'META.yml' => "name: A\nversion: 1\n");
    build_in($dir, quiet => 1);
    is(member_text("$dir/A-1-$SUFFIX", 'MANIFEST'),
       join("\n", $HEAD, 'MANIFEST', 'META.yml', 'lib/A.pm', 'script/a', $TAIL),
       'framing lines around MANIFEST, META.yml, lib/A.pm, script/a');
};

subtest 'name and version' => sub {
    my @cases = (
        [ 'META.yml with a module name', { 'META.yml' => "name: Foo::Bar\nversion: 0.01\ndistribution_type: module\n" },
          [], "Foo-Bar-0.01-$SUFFIX", "name: Foo::Bar\nversion: 0.01\ndistribution_type: tuk\n" ],
        [ 'MYMETA.yml wins over META.yml', { 'META.yml' => "name: Old\nversion: 1\n", 'MYMETA.yml' => "name: New\nversion: 2\n" },
          [], "New-2-$SUFFIX", "name: New\nversion: 2\n" ],
        [ 'an empty MYMETA.yml is passed over', { 'META.yml' => "name: Old\nversion: 1\n", 'MYMETA.yml' => '' },
          [], "Old-1-$SUFFIX", "name: Old\nversion: 1\n" ],
        [ 'quoted values', { 'META.yml' => "name: 'Q-Dist'\nversion: \"1.5\"\n" },
          [], "Q-Dist-1.5-$SUFFIX", undef ],
        [ 'names given win, with :: turned into -', { 'META.yml' => "name: Meta\nversion: 1\n" },
          [ name => 'Given::Name', version => '3.0 ' ], "Given-Name-3.0-$SUFFIX", "name: Meta\nversion: 1\n" ],
        [ 'only the first top-level name and version count',
          { 'META.yml' => "name: First\nprovides:\n  X:\n    version: 9\nversion: 4\nname: Second\nversion: 5\n" },
          [], "First-4-$SUFFIX", undef ],
        [ 'the Makefile supplies what is missing', { 'Makefile' => "VERSION_FROM = x\nVERSION = 0.07\nDISTNAME = Made-Dist\n" },
          [ suffix => 'any.tuk' ], 'Made-Dist-0.07-any.tuk',
          "name: Made-Dist\nversion: 0.07\nbuild_requires: {}\nconflicts: {}\ndist_name: Made-Dist-0.07-any.tuk\n"
          . "distribution_type: tuk\ndynamic_config: 0\ngenerated_by: 'TUK::Dist version 0.49'\nlicense: unknown\n" ],
        [ 'a Module::Build version object', { 'META.yml' => "name: MB\nversion: !!perl/hash:Module::Build::Version\n  original: v1.2.3\n  qv: 1\n  version:\n    - 1\n    - 2\nlicense: perl\n" },
          [], "MB-v1.2.3-$SUFFIX", "name: MB\nversion: v1.2.3\nlicense: perl\n" ],
    );
    my $n = 0;
    for my $case (@cases) {
        my ($what, $files, $args, $want_file, $want_meta) = @$case;
        my $dir = tree("$scratch/meta" . ++$n, 'blib/lib/X.pm' => "1;\n", %$files);
        my (undef, $file) = build_in($dir, quiet => 1, @$args);
        is($file, $want_file, $what);
        is(member_text("$dir/$want_file", 'META.yml'), $want_meta, "$what: META.yml") if defined $want_meta;
    }
};

subtest 'name or version missing' => sub {
    for my $case ([ "version: 1\n", 'name' ], [ "name: X\n", 'version' ], [ "license: perl\n", 'name and version' ]) {
        my ($meta, $what) = @$case;
        my $dir = tree("$scratch/missing-" . length($what), 'blib/lib/X.pm' => "1;\n", 'META.yml' => $meta);
        my ($out, $file, $warnings) = build_in($dir);
        ok(!defined $file, "no $what: nothing returned");
        is($warnings->[0], "I was unable to determine the $what of the TUK distribution. Please create a Makefile or META.yml file from which we can infer the information or just specify the missing information as an option to blib_to_tuk.\n", 'the warning');
        ok(!-e "$dir/blib/MANIFEST" && !-e "$dir/blib/META.yml", 'nothing left in blib');
        is(Cwd::getcwd(), $start, 'the current directory is back');
    }
    my $dir = tree("$scratch/slash", 'blib/lib/X.pm' => "1;\n", 'META.yml' => "name: ../../x\nversion: 1\n");
    ok(!eval { build_in($dir); 1 }, 'a name that is a path is refused');
    like($@, qr/cannot be part of a file name/);
};

subtest 'where the archive goes' => sub {
    my $home = "$scratch/dest";
    my @dirs = map { tree("$home/d$_", 'blib/lib/X.pm' => "1;\n", 'META.yml' => "name: D$_\nversion: 1\n") } 1, 2;
    # As the loader's -p does with two words: one call per directory.
    for my $dir (@dirs) {
        my ($out, $file) = build_in($home, $dir);
        ok(-f "$home/$file" && !-e "$dir/$file", "$file copied back to the starting directory");
    }

    ok(!eval { build_in($home, path => $dirs[0], dist => 'out/named.tuk', quiet => 1); 1 },
       'a destination that cannot be written is an error');
    like($@, qr/^Cannot copy D1-1-\Q$SUFFIX\E: No such file or directory/);
    File::Path::mkpath("$home/out");
    my ($out, $file) = build_in($home, path => $dirs[0], dist => 'out/named.tuk', quiet => 1);
    is($file, 'out/named.tuk', 'dist names the destination');
    ok(-f "$home/out/named.tuk", 'relative to the starting directory');
    is($out, '', 'quiet');

    spit("$dirs[1]/D2-1-$SUFFIX", 'old');
    build_in($dirs[1], quiet => 1);
    isnt(slurp("$dirs[1]/D2-1-$SUFFIX"), 'old', 'an existing archive of the same name is replaced');
};

done_testing;
